/*
 * Runs a handler function as a D-Bus service on a connection and thread of its own. A method call
 * reaches Answerer on that thread, which passes it to the handler and sends the returned messages
 * in list order. The constructor connects, registers the object and takes the name; the destructor
 * undoes this, then joins the thread.
 */
#include "FakeBusService.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>

namespace testinput {

// Outside an anonymous namespace: FakeBusService::Impl, which has linkage, holds one.
class Answerer : public QDBusVirtualObject {
public:
    explicit Answerer(FakeBusService::Handler handler) : handler_(std::move(handler)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusConnection bus(connection);
        for (const auto& out : handler_(message)) bus.send(out);
        // True even for an empty list: the call then counts as handled, and QtDBus sends no error
        // reply in its place.
        return true;
    }

private:
    FakeBusService::Handler handler_;
};

struct FakeBusService::Impl {
    QString connection;
    QString path;
    QThread thread;
    std::unique_ptr<Answerer> answerer;
    bool ready = false;
};

FakeBusService::FakeBusService(const std::string& address, const QString& name, const QString& path, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    // Gives each instance its own connection name (fake-service-1, then fake-service-2);
    // connectToBus would hand back the existing connection for a name already in use.
    static std::atomic<int> number{0};
    impl_->connection = QStringLiteral("fake-service-%1").arg(++number);
    impl_->path = path;
    impl_->thread.start();
    impl_->answerer = std::make_unique<Answerer>(std::move(handler));
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), impl_->connection);
    impl_->ready = bus.isConnected() && bus.registerVirtualObject(path, impl_->answerer.get(), QDBusConnection::SubPath);
    // Answered on its own thread, so callers that wait for the reply don't wait for themselves.
    impl_->answerer->moveToThread(&impl_->thread);
    // The name comes last, so a caller that finds the service by it finds the object registered
    // and on its thread. If connecting or registering failed, the name isn't requested.
    impl_->ready = impl_->ready && (name.isEmpty() || bus.registerService(name));
}

FakeBusService::~FakeBusService() {
    {
        QDBusConnection bus(impl_->connection);
        bus.unregisterObject(impl_->path, QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(impl_->connection);
    impl_->thread.quit();
    // The thread must have ended before Impl goes: destroying a running QThread aborts the
    // program.
    impl_->thread.wait();
}

bool FakeBusService::ready() const { return impl_->ready; }

QString FakeBusService::uniqueName() const { return QDBusConnection(impl_->connection).baseService(); }

QDBusConnection FakeBusService::connection() const { return QDBusConnection(impl_->connection); }

void FakeBusService::emitSignal(const QString& path, const QString& interface, const QString& member,
                                const QVariantList& arguments) {
    auto message = QDBusMessage::createSignal(path, interface, member);
    message.setArguments(arguments);
    QDBusConnection(impl_->connection).send(message);
}

}  // namespace testinput
