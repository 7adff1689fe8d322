/*
 * Plays the desktop portal through a FakeBusService, whose thread passes each call to
 * Impl::handle. That notes the method's name, picks the answer by member and interface, and
 * returns the messages to send; a request gets its reply first and its Response signal second. The
 * Offer decides which interfaces exist and how binding and starting end. The test's thread reads
 * the notes through accessors that copy them under the same lock, and activate() sends shortcut
 * signals on the service's connection.
 */
#include "FakePortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <mutex>

#include "FakeBusService.h"

namespace testinput {

namespace {
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The caller's unique name as a path element: ":1.42" loses its colon and becomes "1_42".
QString senderPart(const QString& sender) {
    QString out = sender.mid(1);
    out.replace(QLatin1Char('.'), QLatin1Char('_'));
    return out;
}
}  // namespace

struct FakePortal::Impl {
    Offer offer;
    // Guards the notes below, written on the service's thread and read on the test's. `offer`
    // needs no lock: it is set before the service exists and only read afterwards.
    mutable std::mutex lock;
    std::vector<std::string> methods;
    std::string id, trigger;
    unsigned devices = 0;
    std::vector<Key> keys;
    QString shortcutsSession;
    bool bound = false;
    std::unique_ptr<FakeBusService> service;

    // A request's reply and its later response.
    QList<QDBusMessage> answer(const QDBusMessage& call, unsigned code, QVariantMap results) {
        // The options map must be the call's last argument. Its handle_token completes the request
        // path, so caller ":1.42" with token "t1" gets ".../request/1_42/t1" and can subscribe
        // there before it sends the call.
        const auto options = qdbus_cast<QVariantMap>(call.arguments().last());
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + senderPart(call.service()) +
                             QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
        auto response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                   QStringLiteral("Response"));
        response << code << results;
        return {call.createReply(QVariant::fromValue(QDBusObjectPath(path))), response};
    }

    // The bound shortcut's press or release, on the shortcuts' session.
    QDBusMessage activation(bool down, const std::string& which) const {
        // Takes no lock itself, since handle() calls it with the non-recursive mutex already held;
        // other callers must hold it too.
        auto signal = QDBusMessage::createSignal(desktopPath, shortcutsInterface,
                                                 down ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(shortcutsSession)) << QString::fromStdString(which)
               << QVariant::fromValue(qulonglong(0)) << QVariantMap{};
        return signal;
    }

    QString newSession(const QDBusMessage& call) {
        const auto options = qdbus_cast<QVariantMap>(call.arguments().last());
        return QStringLiteral("/org/freedesktop/portal/desktop/session/") + senderPart(call.service()) + QLatin1Char('/') +
               options.value(QStringLiteral("session_handle_token")).toString();
    }

    QList<QDBusMessage> handle(const QDBusMessage& call) {
        std::lock_guard guard(lock);
        const QString iface = call.interface(), member = call.member();
        methods.push_back(member.toStdString());
        if (member == QStringLiteral("Get")) {
            // The first argument names the interface asked about. Which property is wanted isn't
            // looked at: an offered interface answers 1, one switched off in the Offer an error.
            const QString asked = call.arguments().value(0).toString();
            if ((asked == shortcutsInterface && offer.shortcuts) || (asked == remoteInterface && offer.remoteDesktop))
                return {call.createReply(QVariant::fromValue(QDBusVariant(QVariant(uint(1)))))};
            return {call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                          QStringLiteral("No such interface"))};
        }
        // Accepted on any path and interface, and only noted in `methods`; `bound` and the session
        // path stay as they were.
        if (member == QStringLiteral("Close")) return {call.createReply()};
        if (iface == shortcutsInterface && offer.shortcuts) {
            if (member == QStringLiteral("CreateSession")) {
                shortcutsSession = newSession(call);
                return answer(call, 0, {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(shortcutsSession))}});
            }
            if (member == QStringLiteral("BindShortcuts")) {
                const auto list = call.arguments().value(1).value<QDBusArgument>();
                list.beginArray();
                // Each entry is a structure of id and properties. With several entries the last
                // one's id and trigger remain.
                while (!list.atEnd()) {
                    QString shortcutId;
                    QVariantMap properties;
                    list.beginStructure();
                    list >> shortcutId >> properties;
                    list.endStructure();
                    id = shortcutId.toStdString();
                    trigger = properties.value(QStringLiteral("preferred_trigger")).toString().toStdString();
                }
                list.endArray();
                bound = offer.bindAnswer == 0;
                auto sent = answer(call, offer.bindAnswer, {});
                // Index 1 lies between the reply and the Response, so the order sent is reply,
                // Activated, Response.
                if (offer.pressWhileBinding) sent.insert(1, activation(true, id));
                return sent;
            }
        }
        if (iface == remoteInterface && offer.remoteDesktop) {
            if (member == QStringLiteral("CreateSession"))
                return answer(call, 0, {{QStringLiteral("session_handle"), newSession(call)}});
            if (member == QStringLiteral("SelectDevices")) {
                devices = qdbus_cast<QVariantMap>(call.arguments().last()).value(QStringLiteral("types")).toUInt();
                return answer(call, 0, {});
            }
            // Reports back the device types noted by SelectDevices, or 0 if that was not called
            // before.
            if (member == QStringLiteral("Start"))
                return answer(call, offer.startAnswer, {{QStringLiteral("devices"), QVariant::fromValue(devices)}});
            if (member == QStringLiteral("NotifyKeyboardKeysym")) {
                // Arguments 0 and 1 are skipped; 2 is the key symbol and 3 the state. Keys are
                // noted whatever startAnswer was, so an empty list shows that the client sent
                // none.
                keys.push_back({call.arguments().value(2).toInt(), call.arguments().value(3).toUInt()});
                return {call.createReply()};
            }
        }
        return {call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member)};
    }
};

FakePortal::FakePortal(const std::string& address, Offer offer) : impl_(std::make_shared<Impl>()) {
    impl_->offer = offer;
    // Impl owns the service and the service owns the handler, so a shared pointer captured here
    // would form a cycle and keep both alive for good.
    std::weak_ptr<Impl> weak = impl_;
    impl_->service = std::make_unique<FakeBusService>(
        address, QStringLiteral("org.freedesktop.portal.Desktop"), desktopPath,
        [weak](const QDBusMessage& call) -> QList<QDBusMessage> {
            if (auto self = weak.lock()) return self->handle(call);
            return {};
        });
}

// Ends the service's thread while impl_ still holds Impl. Otherwise a running handler's `self`
// could be the last reference, and the service would be destroyed on the very thread it waits for.
FakePortal::~FakePortal() { impl_->service.reset(); }

bool FakePortal::ready() const { return impl_->service->ready(); }

std::vector<std::string> FakePortal::methods() const {
    std::lock_guard guard(impl_->lock);
    return impl_->methods;
}
std::string FakePortal::boundId() const {
    std::lock_guard guard(impl_->lock);
    return impl_->id;
}
std::string FakePortal::preferredTrigger() const {
    std::lock_guard guard(impl_->lock);
    return impl_->trigger;
}
unsigned FakePortal::devicesAsked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->devices;
}
std::vector<FakePortal::Key> FakePortal::keys() const {
    std::lock_guard guard(impl_->lock);
    return impl_->keys;
}
bool FakePortal::bound() const {
    std::lock_guard guard(impl_->lock);
    return impl_->bound;
}

QDBusConnection FakePortal::connection() const { return impl_->service->connection(); }

void FakePortal::activate(bool down, const std::string& id) {
    QDBusMessage signal;
    {
        std::lock_guard guard(impl_->lock);
        // An empty `id` means the one last bound. The signal is built under the lock and goes out
        // whether or not the binding was granted, which lets a test check that a refused shortcut
        // stays silent.
        signal = impl_->activation(down, id.empty() ? impl_->id : id);
    }
    impl_->service->connection().send(signal);
}

}  // namespace testinput
