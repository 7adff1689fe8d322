/*
 * Plays the login manager on a bus connection of its own. Inhibit keeps the read end of a new pipe
 * and hands out the write end, so held can later tell from the pipe alone whether the caller let
 * go. Signals leave on the connection that owns the service name.
 */
#include "FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <atomic>

namespace testpower {
namespace {
// Qt keeps connections by name, so each instance needs a name of its own to get a separate one.
std::atomic<int> count{0};
}  // namespace

Logind::Logind(const std::string& address) {
    connection_ = QStringLiteral("fake-logind-%1").arg(++count);
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), connection_);
    ready_ = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
             bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
}

Logind::~Logind() {
    for (auto& lock : locks_)
        if (lock.ourEnd >= 0) ::close(lock.ourEnd);
    QDBusConnection::disconnectFromBus(connection_);

}

QDBusUnixFileDescriptor Logind::Inhibit(const QString& what, const QString& who, const QString& why,
                                        const QString& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    locks_.push_back({{what, who, why, mode}, fds[0], message().service()});
    // Our own write end has to be closed after this, or the pipe would never report a hang-up.
    QDBusUnixFileDescriptor theirs(fds[1]);  // duplicates it
    ::close(fds[1]);
    return theirs;
}

bool Logind::held(size_t index) const {
    if (index >= locks_.size()) return false;
    // Nothing is ever written to the pipe, so with a timeout of 0 a result of 0 means the write
    // end is still open.
    pollfd p{locks_[index].ourEnd, POLLIN, 0};
    // The other end closed everywhere: the read end reports a hang-up.
    return ::poll(&p, 1, 0) == 0;
}

void Logind::sleep(bool start) {
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"),
                                              QStringLiteral("PrepareForSleep"));
    message << start;
    QDBusConnection(connection_).send(message);
}

SystemBus::SystemBus() { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1); }

SystemBus::~SystemBus() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

}  // namespace testpower
