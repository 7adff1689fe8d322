/*
 * Plays the desktop's side of the notification protocol: calls arriving over D-Bus are recorded in
 * `posted`, and `click` sends the signal back. Tests switch its answers through the public flags
 * before they post.
 */
#include "FakeNotificationService.h"

#include <QDBusMessage>

FakeNotificationService::FakeNotificationService(const QString& address)
    : connection_(QDBusConnection::connectToBus(address, "fake-notifications")) {
    // The object is in place before the name is taken, so a client that finds the name can call it
    // at once.
    connection_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportScriptableSlots);
    connection_.registerService("org.freedesktop.Notifications");
}

FakeNotificationService::~FakeNotificationService() {
    connection_.unregisterService("org.freedesktop.Notifications");
    connection_.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("fake-notifications");
}

uint FakeNotificationService::Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                                     const QString& body, const QStringList& actions, const QVariantMap&, int) {
    if (failing) {
        // An explicit error reply replaces the normal one, so the value returned below is not
        // sent. A refused call is not recorded either.
        sendErrorReply(QDBusError::Failed, "refused");
        return 0;
    }
    // The first new notification gets 42, the next 43. A replacing one keeps the id it names and
    // uses up no new number.
    uint id = replaces != 0 ? replaces : ++next_;
    posted.push_back({app, replaces, summary, body, actions, id});
    return id;
}

QString FakeNotificationService::GetServerInformation() { return "fake"; }

QStringList FakeNotificationService::GetCapabilities() {
    ++capabilityQuestions;
    if (refusesCapabilities) sendErrorReply(QDBusError::UnknownMethod, "no capabilities here");
    return capabilities;
}

// The id is not checked against `posted`, so a test can report a click on a notification that was
// never shown.
void FakeNotificationService::click(uint id) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                             "ActionInvoked");
    signal << id << QString("default");
    connection_.send(signal);
}
