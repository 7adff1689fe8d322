/*
 * Subscribes to the signal that carries every request and calls back for those with its own name
 * from a sender of the same user. The subscription doesn't select by name, so each observation
 * receives all requests and sorts them out in received.
 */
#include "platform/ipc/DistributedObservation.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/ipc/DistributedNotifications.h"

namespace platform {

DistributedObservation::DistributedObservation(QString name, std::function<void(const QString&)> callback)
    : name_(std::move(name)), callback_(std::move(callback)) {
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        connected_ = bus.connect(QString(), DistributedNotifications::path, DistributedNotifications::interface, DistributedNotifications::member, this, SLOT(received(QDBusMessage)));
}

DistributedObservation::~DistributedObservation() {
    // Undone with the same arguments as the connect, the empty service name included, which stands
    // for any sender.
    if (connected_)
        QDBusConnection::sessionBus().disconnect(QString(), DistributedNotifications::path, DistributedNotifications::interface, DistributedNotifications::member, this,
                                                 SLOT(received(QDBusMessage)));
}

void DistributedObservation::received(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() != 2) return;
    // Compared before the sender is looked up, because that lookup is a round trip to the bus.
    if (args[0].toString() != name_) return;
    // Anyone on the bus may send; only a copy of this user may steer this one.
    if (!DistributedNotifications::senderIsSameUser(message.service())) return;
    if (callback_) callback_(args[1].toString());
}

}  // namespace platform
