/*
 * Plays the desktop's accessibility services, so that a test decides what has focus and sees what
 * was asked. A service on the session bus answers GetAddress with the address of a private bus;
 * there a registry records event registrations, and an application answers GetRole and emits focus
 * changes. The handlers and the test's own calls share one state under one mutex.
 */
#include "FakeAccessibility.h"

#include <QDBusVariant>
#include <mutex>

#include "FakeBusService.h"
#include "PrivateBus.h"

namespace testinput {

struct FakeAccessibility::Impl {
    testbus::PrivateBus accessibilityBus;
    mutable std::mutex lock;
    std::vector<std::string> events;
    std::map<QString, unsigned> roles;
    std::vector<QString> rolesAsked;
    std::unique_ptr<FakeBusService> launcher, registry, application;
};

FakeAccessibility::FakeAccessibility(const std::string& sessionAddress) : impl_(std::make_shared<Impl>()) {
    // Impl owns the services and they hold these handlers, so capturing a shared_ptr would form a
    // cycle and Impl would never be freed.
    std::weak_ptr<Impl> weak = impl_;
    const QString address = QString::fromStdString(impl_->accessibilityBus.address());
    impl_->launcher = std::make_unique<FakeBusService>(
        sessionAddress, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        [address](const QDBusMessage& call) -> QList<QDBusMessage> {
            if (call.member() == QStringLiteral("GetAddress")) return {call.createReply(address)};
            return {call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call.member())};
        });
    impl_->registry = std::make_unique<FakeBusService>(
        impl_->accessibilityBus.address(), QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/registry"), [weak](const QDBusMessage& call) -> QList<QDBusMessage> {
            auto self = weak.lock();
            if (self && call.member() == QStringLiteral("RegisterEvent")) {
                std::lock_guard guard(self->lock);
                // A call without arguments is recorded as an empty string, since value(0) gives an
                // invalid QVariant rather than reading out of range.
                self->events.push_back(call.arguments().value(0).toString().toStdString());
            }
            return {call.createReply()};
        });
    impl_->application = std::make_unique<FakeBusService>(
        impl_->accessibilityBus.address(), QString(), QStringLiteral("/org/a11y/atspi/accessible"),
        [weak](const QDBusMessage& call) -> QList<QDBusMessage> {
            auto self = weak.lock();
            if (self && call.member() == QStringLiteral("GetRole")) {
                std::lock_guard guard(self->lock);
                // Noted before the lookup, so rolesAsked() also lists paths that have no role and
                // get the error below.
                self->rolesAsked.push_back(call.path());
                auto it = self->roles.find(call.path());
                if (it != self->roles.end()) return {call.createReply(QVariant::fromValue(uint(it->second)))};
            }
            return {call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), call.path())};
        });
}

FakeAccessibility::~FakeAccessibility() {
    // A handler may briefly hold the last reference to Impl; ending the services here keeps it
    // from destroying its own service, and the bus and state outlast them.
    impl_->application.reset();
    impl_->registry.reset();
    impl_->launcher.reset();
}

bool FakeAccessibility::ready() const {
    return impl_->launcher->ready() && impl_->registry->ready() && impl_->application->ready();
}

std::vector<QString> FakeAccessibility::rolesAsked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->rolesAsked;
}

std::vector<std::string> FakeAccessibility::registeredEvents() const {
    std::lock_guard guard(impl_->lock);
    return impl_->events;
}

void FakeAccessibility::setRole(const QString& path, unsigned role) {
    std::lock_guard guard(impl_->lock);
    impl_->roles[path] = role;
}

void FakeAccessibility::focus(const QString& path, bool gained) {
    // Gaining focus sends "focused", 1, 0 and losing it "focused", 0, 0. Roles are not consulted,
    // so call setRole first if the listener will ask for one.
    impl_->application->emitSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                                   {QStringLiteral("focused"), gained ? 1 : 0, 0, QVariant::fromValue(QDBusVariant(0)),
                                    QVariantMap{}});
}

}  // namespace testinput
