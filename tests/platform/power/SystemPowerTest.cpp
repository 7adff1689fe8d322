// Sleep, wake and inhibitor locks against a stand-in login manager on a
// private bus that stands for the system bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "FakeLogind.h"
#include "PrivateBus.h"
#include "platform/power/SystemPower.h"

namespace {
auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment);

using platform::SystemPower;

TEST(SystemPower, reportsSleepAndWakeOnlyFromTheLoginManager) {
    testpower::SystemBus bus;
    testpower::Logind logind(bus.address());
    ASSERT_TRUE(logind.ready());

    SystemPower power;
    ASSERT_TRUE(power.connected());
    std::vector<std::string> events;
    power.onWillSleep = [&] { events.push_back("sleep"); };
    power.onDidWake = [&] { events.push_back("wake"); };
    // The connection it listens on, known by the lock it asks for.
    auto lock = power.inhibit("sleep", "Vesk", "listening");
    ASSERT_TRUE(testbus::waitUntil([&] { return logind.locks().size() == 1; }));
    const QString listener = logind.locks()[0].caller;

    // Another client of the bus sending the same signal is not the login
    // manager: whatever reached the listener before a later call of that
    // client's has been taken, and it reported nothing.
    auto stranger = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "stranger");
    auto forged = QDBusMessage::createSignal(SystemPower::path, SystemPower::interface, "PrepareForSleep");
    forged << true;
    stranger.send(forged);
    ASSERT_TRUE(testbus::delivered(stranger, listener));
    EXPECT_TRUE(events.empty());
    QDBusConnection::disconnectFromBus("stranger");

    logind.sleep(true);
    logind.sleep(false);
    EXPECT_TRUE(testbus::waitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));
}

TEST(SystemPower, holdsAnInhibitorUntilItIsReleasedEvenWhenReleasedBeforeItArrives) {
    testpower::SystemBus bus;
    testpower::Logind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    SystemPower power;

    auto lock = power.inhibit("sleep:idle", "Vesk", "Vesk is recording a meeting");
    ASSERT_TRUE(testbus::waitUntil([&] { return lock->held(); }));
    ASSERT_EQ(logind.locks().size(), 1u);
    EXPECT_EQ(logind.locks()[0].arguments,
              (QStringList{"sleep:idle", "Vesk", "Vesk is recording a meeting", "block"}));
    EXPECT_TRUE(logind.held(0));
    // Released: the login manager sees its end once the answer that carried
    // it is gone too.
    lock.reset();
    EXPECT_TRUE(testbus::waitUntil([&] { return !logind.held(0); }));

    // Released at once: the lock that arrives later is closed on arrival.
    power.inhibit("sleep:idle", "Vesk", "short").reset();
    ASSERT_TRUE(testbus::waitUntil([&] { return logind.locks().size() == 2; }));
    EXPECT_TRUE(testbus::waitUntil([&] { return !logind.held(1); }));
}

TEST(SystemPower, withoutALoginManagerNothingIsHeldAndNothingFails) {
    testpower::SystemBus bus;  // a bus, but nobody owns the login manager's name
    SystemPower power;
    EXPECT_TRUE(power.connected());
    auto lock = power.inhibit("sleep:idle", "Vesk", "nobody answers");
    // The bus's answer (nobody has the name) has come and been taken.
    EXPECT_TRUE(testbus::waitUntil([&] { return power.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }));
    EXPECT_FALSE(lock->held());
}

}  // namespace
