/*
 * Posts notifications over the session bus and turns the service's signals back into Qt signals. A
 * notification first passes through a gate that learns, once, whether bodies are read as markup;
 * until that is known, requests queue in order behind a single question. Each pending call is
 * followed by a watcher that is a child of this object, so destroying the object first means the
 * callback is never called. The members are used without a lock, so all calls belong on the
 * object's own thread.
 */
#include "platform/notify/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {

const char* const DesktopNotifications::service = "org.freedesktop.Notifications";
const char* const DesktopNotifications::path = "/org/freedesktop/Notifications";
const char* const DesktopNotifications::interface = "org.freedesktop.Notifications";
const char* const DesktopNotifications::defaultAction = "default";

namespace {
// A service that does not answer within this time counts as absent.
constexpr int callTimeoutMs = 5000;

// A body as a service that reads markup shows it as typed.
QString markupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is never escaped a
    // second time.
    for (const QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}
}  // namespace

DesktopNotifications::DesktopNotifications(QString applicationName, QObject* parent)
    : QObject(parent), applicationName_(std::move(applicationName)) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Naming the service makes the bus deliver only signals whose sender owns
    // the notification service's name.
    listening_ = bus.connect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(QDBusMessage)));
    bus.connect(service, path, interface, "NotificationClosed", this, SLOT(notificationClosed(QDBusMessage)));
}

DesktopNotifications::~DesktopNotifications() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.disconnect(service, path, interface, "ActionInvoked", this, SLOT(actionInvoked(QDBusMessage)));
    bus.disconnect(service, path, interface, "NotificationClosed", this, SLOT(notificationClosed(QDBusMessage)));
}

void DesktopNotifications::probe(std::function<void(bool)> done) {
    auto bus = QDBusConnection::sessionBus();
    // Without a bus the callback runs before probe returns; otherwise it runs later, from the
    // event loop.
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, "GetServerInformation");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A timeout and a missing service both arrive as errors; the content of a good reply is
        // not looked at.
        done(!w->isError());
    });
}

void DesktopNotifications::notify(const Request& request,
                                  std::function<void(std::optional<std::uint32_t>, QString)> done) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        done(std::nullopt, QStringLiteral("no session bus"));
        return;
    }
    // The request is copied because the closure may run after notify has returned, when the
    // caller's object may be gone.
    withCapabilities([this, request, done = std::move(done)]() mutable { send(request, std::move(done)); });
}

void DesktopNotifications::withCapabilities(std::function<void()> then) {
    // This tests whether the answer is known, not what it is: a known false also goes straight on.
    if (readsBodyMarkup_) {
        then();
        return;
    }
    // Three notifications posted before the answer make one GetCapabilities call, then three
    // Notify calls in the order they came.
    waitingForCapabilities_.push_back(std::move(then));
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    auto call = QDBusMessage::createMethodCall(service, path, interface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // Without an answer the bodies waiting now go as plain text, and the
        // next notification asks again.
        if (!reply.isError()) readsBodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        askingCapabilities_ = false;
        // The list is moved out and the flag cleared before anything runs, so the loop walks a
        // vector that no new call can append to.
        auto waiting = std::move(waitingForCapabilities_);
        waitingForCapabilities_.clear();
        for (auto& next : waiting) next();
    });
}

void DesktopNotifications::send(const Request& request, std::function<void(std::optional<std::uint32_t>, QString)> done) {
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    QStringList actions;
    // Actions travel as pairs of key and label; the label stays empty.
    if (request.clickable) actions << QString::fromLatin1(defaultAction) << QString();
    const QString body = readsBodyMarkup_.value_or(false) ? markupEscaped(request.body) : request.body;
    // The service matches the argument types and their order, hence the casts. The empty string
    // means no icon, and -1 leaves the display time to the service.
    call << applicationName_ << static_cast<uint>(request.replacesId) << QString() << request.title << body << actions
         << QVariantMap() << static_cast<int>(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A reply that does not carry a uint also counts as an error here, so a malformed answer
        // reaches the caller as a failure.
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            done(std::nullopt, reply.error().message());
            return;
        }
        done(reply.value(), QString());
    });
}

void DesktopNotifications::actionInvoked(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() != 2) return;
    // The id is not checked against those this object posted; the receiver has to compare it with
    // the ids it got from notify.
    Q_EMIT clicked(args[0].toUInt(), args[1].toString());
}

void DesktopNotifications::notificationClosed(const QDBusMessage& message) {
    const auto args = message.arguments();
    // Only the id is needed, so further arguments are ignored.
    if (args.isEmpty()) return;
    Q_EMIT closed(args[0].toUInt());
}

}  // namespace platform
