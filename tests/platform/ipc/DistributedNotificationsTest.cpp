#include "platform/ipc/DistributedNotifications.h"

#include <unistd.h>

#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PrivateBus.h"

namespace {
using platform::DistributedNotifications;

// A bus that other users may join, so that a request of another user can be sent.
auto* const environment = ::testing::AddGlobalTestEnvironment(new testbus::BusEnvironment(/*openToAllUsers=*/true));

// Sends one request from a separate process in the background, optionally as
// another user; the process stays on the bus for two seconds.
int sendFromProcess(const std::string& name, const std::string& object, bool asNobody) {
    auto script = testbus::BusEnvironment::bus().folder() / "send.py";
    std::ofstream(script) << "import sys, dbus, dbus.lowlevel\n"
                             "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                             "m = dbus.lowlevel.SignalMessage('/veskapp/scribwell', 'veskapp.scribwell.Distributed', "
                             "'Post')\n"
                             "m.append(sys.argv[2], sys.argv[3])\n"
                             "bus.send_message(m)\n"
                             "bus.flush()\n"
                             // Stay on the bus while the receiver asks who sent it.
                             "import time; time.sleep(2)\n";
    std::string command = asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    command += "/usr/bin/python3 " + script.string() + " '" + testbus::BusEnvironment::bus().address() + "' '" +
               name + "' '" + object + "' &";
    return std::system(command.c_str());
}

TEST(DistributedNotifications, deliversRequestsByNameToObservers) {
    QStringList heard;
    auto observation = DistributedNotifications::observe("veskapp.test.ping", [&](const QString& o) { heard << o; });
    ASSERT_TRUE(observation->connected());
    ASSERT_TRUE(DistributedNotifications::post("veskapp.test.other", "ignored"));
    ASSERT_TRUE(DistributedNotifications::post("veskapp.test.ping", "A1B2"));
    ASSERT_TRUE(testbus::waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{"A1B2"});

    observation.reset();
    DistributedNotifications::post("veskapp.test.ping", "after");
    testbus::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(heard, QStringList{"A1B2"});
}

TEST(DistributedNotifications, honoursOnlySendersOfTheSameUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    QStringList heard;
    auto observation = DistributedNotifications::observe("veskapp.test.ping", [&](const QString& o) { heard << o; });
    ASSERT_EQ(sendFromProcess("veskapp.test.ping", "from-another-user", /*asNobody=*/true), 0);
    // Long enough for the first request to arrive and be judged.
    testbus::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    ASSERT_EQ(sendFromProcess("veskapp.test.ping", "from-this-user", /*asNobody=*/false), 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return heard.contains("from-this-user"); }));
    EXPECT_FALSE(heard.contains("from-another-user"));
}

}  // namespace
