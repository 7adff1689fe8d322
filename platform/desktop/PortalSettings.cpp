#include "platform/desktop/PortalSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>

namespace platform::portal_settings {

QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    return value;
}

namespace {
void ask(const QString& method, const QString& ns, const QString& key, int timeoutMs, QObject* context, Answer answer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(context, [answer] { answer(std::nullopt, false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), method);
    call << ns << key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    // The watcher is the context's child and the answer runs in its place:
    // once the context is gone, neither is left.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [=](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                             answer(unwrap(reply.arguments().front()), true);
                             return;
                         }
                         // "ReadOne" (version 2 of the interface) answers the
                         // bare value; a portal without it answers
                         // UnknownMethod, and has only "Read", which wraps it
                         // once more. Anything else (no portal, no answer, no
                         // such setting) ends the attempt.
                         if (method == QLatin1String("ReadOne") &&
                             reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                             ask(QStringLiteral("Read"), ns, key, timeoutMs, context, answer);
                             return;
                         }
                         answer(std::nullopt, reply.type() == QDBusMessage::ReplyMessage ||
                                                  reply.errorName().startsWith(QLatin1String("org.freedesktop.portal.")));
                     });
}
}  // namespace

bool followChanges(QObject* receiver, const char* slot) {
    // The bus checks the slot's argument types; the variant's type must be
    // known by then, which nothing else guarantees before the first message.
    qRegisterMetaType<QDBusVariant>();
    return QDBusConnection::sessionBus().connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                                 QString::fromLatin1(interface), QString::fromLatin1(changedSignal),
                                                 receiver, slot);
}

void read(const char* ns, const char* key, int timeoutMs, QObject* context, Answer answer) {
    ask(QStringLiteral("ReadOne"), QString::fromLatin1(ns), QString::fromLatin1(key), timeoutMs, context,
        std::move(answer));
}

}  // namespace platform::portal_settings
