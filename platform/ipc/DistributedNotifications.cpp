/*
 * Sends requests as D-Bus signals with two string arguments, the name and then the object, and
 * answers questions about who is on the session bus. All requests share one path, interface and
 * member, so observers tell them apart by the first argument. Bus names are separate from the
 * signals: claimName takes one, and nameIsHeld looks up its owner and hands that to
 * senderIsSameUser.
 */
#include "platform/ipc/DistributedNotifications.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace platform {

const char* const DistributedNotifications::path = "/veskapp/scribwell";
const char* const DistributedNotifications::interface = "veskapp.scribwell.Distributed";
const char* const DistributedNotifications::member = "Post";

bool DistributedNotifications::available() { return QDBusConnection::sessionBus().isConnected(); }

bool DistributedNotifications::post(const QString& name, const QString& object) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto message = QDBusMessage::createSignal(path, interface, member);
    message << name << object;
    // True means the signal was queued for sending, not that anybody heard it.
    return bus.send(message);
}

bool DistributedNotifications::senderIsSameUser(const QString& sender) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || sender.isEmpty() || !bus.interface()) return false;
    // This asks the bus and waits for the reply. A sender that has left the bus by then gives an
    // invalid reply and counts as a stranger.
    QDBusReply<uint> uid = bus.interface()->serviceUid(sender);
    return uid.isValid() && uid.value() == static_cast<uint>(::getuid());
}

bool DistributedNotifications::claimName(const QString& name) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    // Never queued behind another owner, and never taken from one.
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool DistributedNotifications::nameIsHeld(const QString& name) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
    // A name without an owner comes back as an error, so a free name and a failed call both give
    // false.
    if (!owner.isValid() || owner.value().isEmpty()) return false;
    return senderIsSameUser(owner.value());
}

std::unique_ptr<DistributedNotifications::Observation> DistributedNotifications::observe(
    const QString& name, std::function<void(const QString&)> callback) {
    return std::make_unique<Observation>(name, std::move(callback));
}

}  // namespace platform
