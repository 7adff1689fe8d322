#include "platform/power/SystemPower.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <mutex>

#include "platform/env/Environment.h"

namespace platform {

struct SystemPower::Inhibitor::State {
    std::mutex mutex;
    int fd = -1;
    bool released = false;
};

SystemPower::Inhibitor::Inhibitor(std::shared_ptr<State> state) : state_(std::move(state)) {}

SystemPower::Inhibitor::~Inhibitor() {
    std::lock_guard guard(state_->mutex);
    state_->released = true;
    if (state_->fd >= 0) ::close(state_->fd);
    state_->fd = -1;
}

bool SystemPower::Inhibitor::held() const {
    std::lock_guard guard(state_->mutex);
    return state_->fd >= 0;
}

namespace {
std::atomic<int> connections{0};

QDBusConnection bus(const QString& name) {
    return name.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(name);
}
}  // namespace

SystemPower::SystemPower(QObject* parent) : QObject(parent) {
    // A bus named in the environment (a private one in tests, or a system bus
    // elsewhere) gets a connection of its own; otherwise the system bus.
    if (auto address = Environment::get("DBUS_SYSTEM_BUS_ADDRESS"); address && !address->empty()) {
        connectionName_ = QStringLiteral("scribwell-power-%1").arg(++connections);
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(*address), connectionName_);
        connected_ = connection.isConnected();
    } else {
        connected_ = QDBusConnection::systemBus().isConnected();
    }
    if (!connected_) return;
    // Naming the service makes the bus deliver only what its current owner
    // sends: nobody else can make this copy believe the machine sleeps.
    bus(connectionName_).connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                 QString::fromLatin1(interface), QStringLiteral("PrepareForSleep"), this,
                                 SLOT(prepareForSleep(bool)));
}

SystemPower::~SystemPower() {
    if (connected_)
        bus(connectionName_).disconnect(QString::fromLatin1(service), QString::fromLatin1(path),
                                        QString::fromLatin1(interface), QStringLiteral("PrepareForSleep"), this,
                                        SLOT(prepareForSleep(bool)));
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

void SystemPower::prepareForSleep(bool start) {
    if (start) {
        if (onWillSleep) onWillSleep();
    } else if (onDidWake) {
        onDidWake();
    }
}

std::unique_ptr<SystemPower::Inhibitor> SystemPower::inhibit(const QString& what, const QString& who,
                                                             const QString& why, const QString& mode) {
    auto state = std::make_shared<Inhibitor::State>();
    auto inhibitor = std::make_unique<Inhibitor>(state);
    if (!connected_) return inhibitor;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                               QString::fromLatin1(interface), QStringLiteral("Inhibit"));
    call << what << who << why << mode;
    // Asked without waiting: a slow or missing login manager never holds up
    // the caller (the start of a recording).
    auto* watcher = new QDBusPendingCallWatcher(bus(connectionName_).asyncCall(call, 5000), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        if (reply.isError() || !reply.value().isValid()) return;
        // The reply's descriptor closes with the reply; keep a copy of our own.
        int fd = ::dup(reply.value().fileDescriptor());
        if (fd < 0) return;
        std::lock_guard guard(state->mutex);
        if (state->released)
            ::close(fd);
        else
            state->fd = fd;
    });
    return inhibitor;
}

}  // namespace platform
