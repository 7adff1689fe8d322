/*
 * Binds one shortcut through the portal and turns the desktop's signals into press and release
 * calls. start() subscribes to the signals, then sends CreateSession, whose answer stores the
 * session handle and sends BindShortcuts. Signals take a separate path: the listener unpacks each
 * one, and the function set in the constructor checks it against the session, the shortcut id and
 * the refused and down flags before the handler runs. stop() undoes all of this in order and
 * leaves the object ready for another start().
 */
#include "platform/input/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QObject>

#include "platform/input/DesktopPortal.h"

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of BindShortcuts' list: (id, {description, preferred_trigger}).
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};

// Marshals as the D-Bus structure (sa{sv}); the order of the two fields is part of the format.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcutEntry& entry) {
    out.beginStructure();
    out << entry.id << entry.properties;
    out.endStructure();
    return out;
}

// Entries are only written here, but qDBusRegisterMetaType needs the reading operator too.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcutEntry& entry) {
    in.beginStructure();
    in >> entry.id >> entry.properties;
    in.endStructure();
    return in;
}

}  // namespace

// Lets QVariant::fromValue carry the type. The macro has to stand at global scope, so the entry
// type is declared outside namespace platform.
Q_DECLARE_METATYPE(PortalShortcutEntry)

namespace platform {

class PortalShortcutListener : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString& session, const QString& id, bool pressed)> onSignal;

public Q_SLOTS:
    // (session handle, shortcut id, timestamp, options)
    void activated(const QDBusMessage& message) { report(message, true); }
    void deactivated(const QDBusMessage& message) { report(message, false); }

private:
    // Both slots take the whole message, so the arguments are unpacked here by position. One of
    // another type becomes an empty path or string; an empty path never matches, because signals
    // are dropped while the stored session is empty.
    void report(const QDBusMessage& message, bool pressed) {
        const auto args = message.arguments();
        if (args.size() < 2 || !onSignal) return;
        onSignal(args[0].value<QDBusObjectPath>().path(), args[1].toString(), pressed);
    }
};

struct PortalShortcut::Impl {
    PortalShortcutListener listener;
    // Requests belong to this object: dropping it drops their answers.
    std::unique_ptr<QObject> requests;
    Shortcut shortcut;
    Handler handler;
    Failure onFailure;
    // Empty until CreateSession is answered, and empty again after stop().
    QString session;
    bool started = false;
    bool bound = false;
    // Makes the listener ignore signals after a failure. started stays set, so start() returns
    // true without asking again until stop() has cleared both.
    bool refused = false;
    bool down = false;

    // The subscription names no session, so signals for other sessions can reach the listener and
    // are sorted out there. Disconnecting must repeat the exact arguments used to connect, or the
    // subscription isn't found and stays.
    void connectSignals(bool on) {
        auto bus = QDBusConnection::sessionBus();
        const QString service = QString::fromLatin1(portal::service), path = QString::fromLatin1(portal::objectPath);
        const char* activated = SLOT(activated(QDBusMessage));
        const char* deactivated = SLOT(deactivated(QDBusMessage));
        if (on) {
            bus.connect(service, path, shortcutsInterface, QStringLiteral("Activated"), &listener, activated);
            bus.connect(service, path, shortcutsInterface, QStringLiteral("Deactivated"), &listener, deactivated);
        } else {
            bus.disconnect(service, path, shortcutsInterface, QStringLiteral("Activated"), &listener, activated);
            bus.disconnect(service, path, shortcutsInterface, QStringLiteral("Deactivated"), &listener, deactivated);
        }
    }

    void fail(const std::string& why) {
        refused = true;
        if (onFailure) onFailure(why);
    }

    static std::string describe(unsigned code, const QVariantMap& results) {
        if (code == 1) return "the desktop's request was cancelled";
        const QString error = results.value(QStringLiteral("error")).toString();
        return error.isEmpty() ? "the desktop refused the request" : error.toStdString();
    }

    void bind() {
        // The portal takes a list, a(sa{sv}) on the bus, even for a single shortcut.
        QList<PortalShortcutEntry> entries{
            {QString::fromStdString(shortcut.id),
             {{QStringLiteral("description"), QString::fromStdString(shortcut.description)},
              {QStringLiteral("preferred_trigger"), QString::fromStdString(shortcut.preferredTrigger)}}}};
        QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(entries), QString(),
                               QVariantMap{}};
        portal::request(requests.get(), shortcutsInterface, QStringLiteral("BindShortcuts"), arguments,
                        [this](unsigned code, const QVariantMap& results) {
                            if (code != 0) return fail(describe(code, results));
                            // Read by isBound() alone; presses don't wait for it.
                            bound = true;
                        });
    }
};

PortalShortcut::PortalShortcut() : impl_(std::make_unique<Impl>()) {
    // Runs once per process, at the first construction and so before bind() can send a list.
    // QtDBus can't marshal the entry or its list until both are registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)registered;
    impl_->listener.onSignal = [this](const QString& session, const QString& id, bool pressed) {
        // The desktop reports a press once it has bound the key, which may
        // be before its answer to the binding arrives here (the user pressed
        // the key as the desktop took it): a press for this session and this
        // shortcut counts from the session's start, unless the binding was
        // refused.
        if (impl_->refused || impl_->session.isEmpty() || session != impl_->session ||
            id.toStdString() != impl_->shortcut.id)
            return;
        // Some desktops repeat the activation while the key is held.
        if (pressed == impl_->down) return;
        // Together with the check above, this passes on changes only: press, press, release
        // reaches the handler as true, false, and a release without a press is dropped.
        impl_->down = pressed;
        if (impl_->handler) impl_->handler(pressed);
    };
}

PortalShortcut::~PortalShortcut() { stop(); }

bool PortalShortcut::available() { return portal::offers(shortcutsInterface); }

bool PortalShortcut::start(Shortcut shortcut, Handler handler, Failure onFailure) {
    if (impl_->started) return true;
    if (!available()) return false;
    impl_->shortcut = std::move(shortcut);
    impl_->handler = std::move(handler);
    impl_->onFailure = std::move(onFailure);
    impl_->requests = std::make_unique<QObject>();
    impl_->started = true;
    // Subscribed before the session is requested, so the listener is already in place when the
    // desktop takes the key.
    impl_->connectSignals(true);
    QVariantMap options{{QStringLiteral("session_handle_token"), portal::newToken()}};
    portal::request(impl_->requests.get(), shortcutsInterface, QStringLiteral("CreateSession"), {options},
                    [impl = impl_.get()](unsigned code, const QVariantMap& results) {
                        if (code != 0) return impl->fail(Impl::describe(code, results));
                        impl->session = portal::sessionHandle(results);
                        if (impl->session.isEmpty()) return impl->fail("the desktop gave no session");
                        impl->bind();
                    });
    return true;
}

void PortalShortcut::stop() {
    if (!impl_->started) return;
    // Signals are cut off first, then pending answers, so that neither can reach the state cleared
    // below. A key held at this moment gets no release call.
    impl_->connectSignals(false);
    impl_->requests.reset();
    portal::closeSession(impl_->session);
    impl_->session.clear();
    impl_->handler = nullptr;
    impl_->onFailure = nullptr;
    // Clearing down matters for the next start(): left true, it would make the first press look
    // like a repeat and be dropped.
    impl_->started = impl_->bound = impl_->refused = impl_->down = false;
}

bool PortalShortcut::isBound() const { return impl_->bound; }

}  // namespace platform

#include "PortalShortcut.moc"
