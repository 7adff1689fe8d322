/*
 * Follows focus changes on the accessibility bus and keeps the role of the latest focused object
 * within reach. start() asks the session bus for the other bus's address, opens a connection to it
 * and registers for focus events. Each gained focus then goes through the listener to
 * Impl::focusChanged(), which sends a role question without waiting. isPassword() collects the
 * reply, waiting only if it is still on its way, and keeps the role until the focus changes.
 */
#include "platform/input/FocusedField.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <optional>

namespace platform {

namespace {

constexpr uint passwordTextRole = 40;  // the accessibility role of a password entry
const QString focusEvent = QStringLiteral("object:state-changed:focused");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");

}  // namespace

// QtDBus delivers signals to slots named with SLOT(), which needs a QObject; Impl is a plain
// struct, so this object passes the messages on to it.
class FocusedFieldListener : public QObject {
    Q_OBJECT
public:
    std::function<void(const QDBusMessage&)> onStateChanged;

public Q_SLOTS:
    void stateChanged(const QDBusMessage& message) {
        if (onStateChanged) onStateChanged(message);
    }
};

struct FocusedField::Impl {
    std::chrono::milliseconds limit;
    FocusedFieldListener listener;
    // Holds a value from a successful start() until stop(); its presence is what "started" means.
    std::optional<QString> connectionName;
    // The object with the focus, and its role once its application answered.
    QString sender, path;
    // Empty while no focused object is known. The role stays empty beside it until isPassword()
    // has read the reply.
    std::optional<QDBusPendingCall> roleCall;
    std::optional<uint> role;

    // Only to be called while started, since it dereferences connectionName.
    QDBusConnection bus() const { return QDBusConnection(*connectionName); }

    void focusChanged(const QDBusMessage& message) {
        const auto args = message.arguments();
        if (args.size() < 2 || args[0].toString() != QStringLiteral("focused")) return;
        const bool gained = args[1].toInt() != 0;
        if (!gained) {
            // Loss and gain come from different objects, perhaps in either order. If B's gain
            // arrives before A's loss, the loss no longer matches sender and path, and B stays
            // remembered.
            if (message.service() == sender && message.path() == path) forget();
            return;
        }
        sender = message.service();
        path = message.path();
        // The old role belongs to the previous object; left in place, isPassword() would return it
        // without looking at the new call.
        role.reset();
        // Asked now, while the main thread is free to answer for the
        // program's own windows too; read when a dictation ends.
        auto call = QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                   QStringLiteral("GetRole"));
        roleCall = bus().asyncCall(call, int(limit.count()));
    }

    void forget() {
        sender.clear();
        path.clear();
        roleCall.reset();
        role.reset();
    }
};

FocusedField::FocusedField(std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
    impl_->limit = limit;
    // The listener is a member of Impl, so the captured pointer lasts as long as the function
    // holding it.
    impl_->listener.onStateChanged = [impl = impl_.get()](const QDBusMessage& m) { impl->focusChanged(m); };
}

FocusedField::~FocusedField() { stop(); }

bool FocusedField::start() {
    if (impl_->connectionName) return true;
    auto session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return false;
    auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                              QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Only a bus that is already there: one started now would have no applications on it.
    ask.setAutoStartService(false);
    const auto reply = session.call(ask, QDBus::Block, int(impl_->limit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return false;

    // connectToBus() hands back an existing connection when the name is already taken, so each
    // start uses a new number.
    static std::atomic<unsigned> number{0};
    const QString name = QStringLiteral("veskapp-accessibility-%1").arg(++number);
    auto bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    // Set before subscribing, because focusChanged() reaches the connection through this name.
    impl_->connectionName = name;
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                &impl_->listener, SLOT(stateChanged(QDBusMessage)));
    // Applications report only the events someone listens for.
    auto registerEvent = QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                                        QStringLiteral("org.a11y.atspi.Registry"),
                                                        QStringLiteral("RegisterEvent"));
    registerEvent << focusEvent << QStringList{} << QString();
    // Not waited for, and its outcome isn't looked at: start() returns true once the connection
    // stands.
    bus.asyncCall(registerEvent, int(impl_->limit.count()));
    return true;
}

void FocusedField::stop() {
    if (!impl_->connectionName) return;
    auto bus = impl_->bus();
    auto deregister = QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                                     QStringLiteral("org.a11y.atspi.Registry"),
                                                     QStringLiteral("DeregisterEvent"));
    deregister << focusEvent;
    bus.asyncCall(deregister);
    bus.disconnect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                   &impl_->listener, SLOT(stateChanged(QDBusMessage)));
    // Drops the remembered object and its call before the connection they came from is closed; the
    // name goes last, as it is needed to close it.
    impl_->forget();
    QDBusConnection::disconnectFromBus(*impl_->connectionName);
    impl_->connectionName.reset();
}

bool FocusedField::isStarted() const { return impl_->connectionName.has_value(); }

bool FocusedField::isPassword() {
    // Without a connection or a focused object the role is empty as well, and an empty optional
    // never equals the password role.
    if (!impl_->connectionName || !impl_->roleCall) return impl_->role == passwordTextRole;
    if (!impl_->role) {
        // At most the call's own time limit.
        impl_->roleCall->waitForFinished();
        QDBusPendingReply<uint> reply = *impl_->roleCall;
        // The role stays empty after an error or a timeout. Until the focus moves, later calls
        // find the same finished reply and return false without waiting again.
        if (reply.isError()) return false;
        impl_->role = reply.value();
    }
    return impl_->role == passwordTextRole;
}

}  // namespace platform

#include "FocusedField.moc"
