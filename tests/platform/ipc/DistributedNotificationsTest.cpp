#include "platform/ipc/DistributedNotifications.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PrivateBus.h"

// Hears every request on the bus, whoever sent it.
class RequestWitness : public QObject {
    Q_OBJECT
public:
    QStringList objects;
public Q_SLOTS:
    void received(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        if (arguments.size() == 2) objects << arguments[1].toString();
    }
};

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
    // A later observer hears the next request: by then it has reached every
    // observer of this process.
    QStringList later;
    auto next = DistributedNotifications::observe("veskapp.test.ping", [&](const QString& o) { later << o; });
    DistributedNotifications::post("veskapp.test.ping", "after");
    ASSERT_TRUE(testbus::waitUntil([&] { return !later.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{"A1B2"});
}

TEST(DistributedNotifications, honoursOnlySendersOfTheSameUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    QStringList heard;
    auto observation = DistributedNotifications::observe("veskapp.test.ping", [&](const QString& o) { heard << o; });
    RequestWitness witness;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(QString(), DistributedNotifications::path, DistributedNotifications::interface,
                                                      DistributedNotifications::member, &witness,
                                                      SLOT(received(QDBusMessage))));
    ASSERT_EQ(sendFromProcess("veskapp.test.ping", "from-another-user", /*asNobody=*/true), 0);
    // The first request has reached this process, and was handed to its
    // observer before anything that comes after it.
    ASSERT_TRUE(testbus::waitUntil([&] { return witness.objects.contains("from-another-user"); }));
    ASSERT_EQ(sendFromProcess("veskapp.test.ping", "from-this-user", /*asNobody=*/false), 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return heard.contains("from-this-user"); }));
    EXPECT_FALSE(heard.contains("from-another-user"));
}

}  // namespace

#include "DistributedNotificationsTest.moc"
