// Sleep, wake and inhibitor locks against a stand-in login manager on a
// private bus that stands for the system bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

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

    // Another client of the bus sending the same signal is not the login manager.
    auto stranger = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "stranger");
    auto forged = QDBusMessage::createSignal(SystemPower::path, SystemPower::interface, "PrepareForSleep");
    forged << true;
    stranger.send(forged);

    logind.sleep(true);
    logind.sleep(false);
    EXPECT_TRUE(testbus::waitUntil([&] { return events.size() >= 2; }));
    testbus::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));
    QDBusConnection::disconnectFromBus("stranger");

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
    lock.reset();
    EXPECT_FALSE(logind.held(0));

    // Released at once: the lock that arrives later is closed on arrival.
    power.inhibit("sleep:idle", "Vesk", "short").reset();
    ASSERT_TRUE(testbus::waitUntil([&] { return logind.locks().size() == 2; }));
    testbus::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(logind.held(1));
}

TEST(SystemPower, withoutALoginManagerNothingIsHeldAndNothingFails) {
    testpower::SystemBus bus;  // a bus, but nobody owns the login manager's name
    SystemPower power;
    EXPECT_TRUE(power.connected());
    auto lock = power.inhibit("sleep:idle", "Vesk", "nobody answers");
    testbus::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(lock->held());
}

}  // namespace
