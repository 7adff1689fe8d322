/*
 * Gets the desktop's leave to type, then sends a paste through it. Three portal requests run as a
 * chain, each sent from the answer to the one before: CreateSession yields the session handle,
 * SelectDevices asks for the keyboard and Start brings the grant. finish() ends the chain at the
 * first failure or at the grant, and postPaste() sends nothing until started is set there. stop()
 * closes the session and makes a new start() possible.
 */
#include "platform/input/PortalKeyboard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

#include "platform/input/DesktopPortal.h"

namespace platform {

namespace {

const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// A bit in a mask, used both to ask for the device and to test what was granted. It is a uint
// because QtDBus derives an argument's D-Bus type from its C++ type.
constexpr uint keyboardDevice = 1;
constexpr int controlL = 0xffe3;  // X key symbols, as the portal takes them
constexpr int letterV = 0x0076;

std::string describe(unsigned code, const QVariantMap& results) {
    if (code == 1) return "the desktop's request was cancelled";
    const QString error = results.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? "the desktop refused the request" : error.toStdString();
}

}  // namespace

struct PortalKeyboard::Impl {
    std::unique_ptr<QObject> requests;
    std::function<void(bool, const std::string&)> done;
    QString session;
    // Set by start() and cleared only by stop(): asked without started means that the answer is
    // still due or was a refusal, and a new attempt needs stop() first.
    bool asked = false;
    bool started = false;

    void finish(bool ok, const std::string& why) {
        started = ok;
        // Moved to a local before the call, so a callback that calls stop(), which clears done,
        // doesn't destroy the function while it runs.
        if (auto d = std::move(done)) d(ok, why);
    }

    void selectDevices() {
        QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)),
                               QVariantMap{{QStringLiteral("types"), QVariant::fromValue(keyboardDevice)}}};
        portal::request(requests.get(), remoteInterface, QStringLiteral("SelectDevices"), arguments,
                        [this](unsigned code, const QVariantMap& results) {
                            if (code != 0) return finish(false, describe(code, results));
                            startSession();
                        });
    }

    void startSession() {
        QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)), QString(), QVariantMap{}};
        portal::request(requests.get(), remoteInterface, QStringLiteral("Start"), arguments,
                        [this](unsigned code, const QVariantMap& results) {
                            if (code != 0) return finish(false, describe(code, results));
                            // The desktop may grant less than asked.
                            const auto devices = results.value(QStringLiteral("devices"));
                            // An answer without a devices value counts as a grant. With one, the
                            // keyboard bit decides: 3 & 1 is 1 and passes, 2 & 1 is 0 and fails.
                            if (devices.isValid() && (devices.toUInt() & keyboardDevice) == 0)
                                return finish(false, "the desktop gave no keyboard");
                            finish(true, {});
                        });
    }

    void key(int keysym, bool press) {
        auto call = QDBusMessage::createMethodCall(QString::fromLatin1(portal::service),
                                                   QString::fromLatin1(portal::objectPath), remoteInterface,
                                                   QStringLiteral("NotifyKeyboardKeysym"));
        // The argument types form the call's signature: keysym goes out as a signed and the state
        // as an unsigned 32-bit integer.
        call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap{} << keysym << uint(press ? 1 : 0);
        // Calls on one connection arrive in the order they were sent.
        QDBusConnection::sessionBus().send(call);
    }
};

PortalKeyboard::PortalKeyboard() : impl_(std::make_unique<Impl>()) {}

PortalKeyboard::~PortalKeyboard() { stop(); }

bool PortalKeyboard::available() { return portal::offers(remoteInterface); }

bool PortalKeyboard::start(std::function<void(bool ok, const std::string& why)> done) {
    if (impl_->asked) return true;
    if (!available()) return false;
    impl_->asked = true;
    impl_->done = std::move(done);
    impl_->requests = std::make_unique<QObject>();
    QVariantMap options{{QStringLiteral("session_handle_token"), portal::newToken()}};
    portal::request(impl_->requests.get(), remoteInterface, QStringLiteral("CreateSession"), {options},
                    [impl = impl_.get()](unsigned code, const QVariantMap& results) {
                        if (code != 0) return impl->finish(false, describe(code, results));
                        impl->session = portal::sessionHandle(results);
                        if (impl->session.isEmpty()) return impl->finish(false, "the desktop gave no session");
                        impl->selectDevices();
                    });
    return true;
}

void PortalKeyboard::stop() {
    if (!impl_->asked) return;
    // Dropped first, since the pending answers hold a bare pointer to Impl, which the destructor
    // frees right after this.
    impl_->requests.reset();
    portal::closeSession(impl_->session);
    impl_->session.clear();
    impl_->done = nullptr;
    impl_->asked = impl_->started = false;
}

bool PortalKeyboard::isStarted() const { return impl_->started; }

bool PortalKeyboard::postPaste() {
    if (!impl_->started) return false;
    // Control goes down before the letter and up after it, so both letter events arrive with
    // Control held.
    impl_->key(controlL, true);
    impl_->key(letterV, true);
    impl_->key(letterV, false);
    impl_->key(controlL, false);
    return true;
}

}  // namespace platform
