#include "platform/desktop/PortalSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace platform::portal_settings {

QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<QVariant> read(const char* ns, const char* key, int timeoutMs, bool* answered) {
    if (answered) *answered = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    // "ReadOne" (version 2 of the interface) answers the bare value; older
    // portals only have "Read", which wraps it once more.
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call << QString::fromLatin1(ns) << QString::fromLatin1(key);
        QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (answered)
            *answered = reply.type() == QDBusMessage::ReplyMessage ||
                        reply.errorName().startsWith(QLatin1String("org.freedesktop.portal."));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) return unwrap(reply.arguments().front());
        // A portal without "ReadOne" answers UnknownMethod; anything else
        // (no portal, no answer, no such setting) ends the attempt.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::portal_settings
