/*
 * Makes portal calls over the session bus and turns their later Response signals into one callback
 * each. request() creates a PendingRequest, subscribes it to the path worked out from the bus name
 * and token, and only then sends the call; subscribing afterwards could lose a quick answer. The
 * call's reply either fails the request or confirms its path, while the Response signal delivers
 * the outcome. Both ends meet in finish(), which lets just the first one through.
 */
#include "platform/input/DesktopPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <atomic>

namespace platform::portal {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Builds the path the portal will give the request, from the caller's unique bus name without its
// colon and with dots turned to underscores: ":1.42" and "veskapp7" give
// "/org/freedesktop/portal/desktop/request/1_42/veskapp7".
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

// One request awaiting its Response signal. Owned by the requester, so an
// answer after the requester is gone reaches nobody.
class PendingRequest : public QObject {
    Q_OBJECT
public:
    PendingRequest(QObject* owner, Answer answer) : QObject(owner), answer_(std::move(answer)) {}

    bool listen(const QString& path) {
        // The usual case after the call's reply: the path was predicted correctly and the
        // subscription stays. A different path moves the subscription there.
        if (path == path_) return true;
        auto bus = QDBusConnection::sessionBus();
        if (!path_.isEmpty())
            bus.disconnect(QString::fromLatin1(service), path_, requestInterface, QStringLiteral("Response"), this,
                           SLOT(response(uint, QVariantMap)));
        path_ = path;
        return bus.connect(QString::fromLatin1(service), path_, requestInterface, QStringLiteral("Response"), this,
                           SLOT(response(uint, QVariantMap)));
    }

    void fail(const QString& why) { finish(2, QVariantMap{{QStringLiteral("error"), why}}); }

public Q_SLOTS:
    void response(uint code, const QVariantMap& results) { finish(code, results); }

private:
    void finish(unsigned code, const QVariantMap& results) {
        if (done_) return;
        done_ = true;
        QDBusConnection::sessionBus().disconnect(QString::fromLatin1(service), path_, requestInterface,
                                                 QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        // Deletion is put off because this may be running inside the object's own slot.
        deleteLater();
        // Moved to a local first, so that the function outlives this object should the callback
        // destroy the owner.
        auto answer = std::move(answer_);
        if (answer) answer(code, results);
    }

    Answer answer_;
    QString path_;
    bool done_ = false;
};

}  // namespace

bool offers(const QString& interface, std::chrono::milliseconds limit) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QString::fromLatin1(service);
    // A portal that isn't running still counts if the bus can start it on demand; the Get call
    // below then does so.
    if (!bus.interface()->isServiceRegistered(name).value()) {
        auto names = bus.interface()->activatableServiceNames();
        if (!names.isValid() || !names.value().contains(name)) return false;
    }
    auto get = QDBusMessage::createMethodCall(name, QString::fromLatin1(objectPath),
                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const auto reply = bus.call(get, QDBus::Block, int(limit.count()));
    // An error reply, from an unknown interface for example, and a timeout both come out as false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString newToken() {
    // Counted up before use, so the first token is "veskapp1"; no two in one process are alike
    // until the counter wraps.
    static std::atomic<unsigned> next{0};
    return QStringLiteral("veskapp%1").arg(++next);
}

void request(QObject* owner, const QString& interface, const QString& method, QVariantList arguments, Answer answer) {
    auto bus = QDBusConnection::sessionBus();
    auto* pending = new PendingRequest(owner, std::move(answer));
    if (!bus.isConnected()) {
        // Here the answer runs before request() returns, so callers must have their state ready
        // beforehand.
        pending->fail(QStringLiteral("no session bus"));
        return;
    }
    const QString token = newToken();
    // The options are taken off the end, given the token and put back: {"", {a: 1}} becomes {"",
    // {a: 1, handle_token: "veskapp3"}}. With no arguments, a map holding just the token is sent.
    QVariantMap options = arguments.isEmpty() ? QVariantMap{} : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    pending->listen(requestPath(bus, token));

    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(objectPath), interface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), pending);
    // The watcher is a child of the pending request and goes with it, so a reply after the owner's
    // end runs nothing.
    QPointer<PendingRequest> guard(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending, [guard, watcher] {
        watcher->deleteLater();
        if (!guard) return;
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            guard->fail(reply.error().message());
            return;
        }
        // A portal older than handle tokens answers with a path of its own.
        guard->listen(reply.value().path());
    });
}

void closeSession(const QString& sessionHandle) {
    if (sessionHandle.isEmpty()) return;
    auto close = QDBusMessage::createMethodCall(QString::fromLatin1(service), sessionHandle,
                                                QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    QDBusConnection::sessionBus().asyncCall(close);
}

QString sessionHandle(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    // An object path has to be unwrapped by its type, as toString() would give an empty string for
    // it. A missing handle comes back empty, which closeSession() ignores.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace platform::portal

#include "DesktopPortal.moc"
