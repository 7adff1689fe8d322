/*
 * Puts a small watcher object on the session bus and serves it from a private thread. The
 * constructor, `registerHost` and the destructor run their work on that thread through blocking
 * queued calls, so each returns only when the work is done, and none may be called from that
 * thread itself. Registrations arrive there as D-Bus calls, go into a list under a mutex and are
 * then announced by a signal; `items` copies the list from the test's own thread.
 */
#include "TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QThread>

namespace traytest {
namespace {
const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
}  // namespace

// Outside an anonymous namespace: TrayWatcher::Running, which has linkage, holds one.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    bool host = false;
    // Guards `registered`, which the watcher's thread appends to while the test's thread reads it.
    // Mutable, so that the const `items` can lock it.
    mutable QMutex mutex;
    QStringList registered;

    bool hostRegistered() const { return host; }
    QStringList items() const {
        QMutexLocker lock(&mutex);
        return registered;
    }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // The last parameter is filled in by QtDBus and is no part of the call's D-Bus signature.
    // "/Item" sent from connection ":1.42" is recorded as ":1.42", while "org.example.Item" is
    // recorded as given. A repeated registration is recorded again.
    void RegisterStatusNotifierItem(const QString& item, const QDBusMessage& message) {
        // An item may give its object path instead of its name.
        const QString name = item.startsWith(QLatin1Char('/')) ? message.service() : item;
        {
            // The lock ends before the signal goes out, so a directly connected slot may call
            // `items` without a deadlock.
            QMutexLocker lock(&mutex);
            registered << name;
        }
        Q_EMIT StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {
        host = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
};

struct TrayWatcher::Running {
    QThread thread;
    Watcher* watcher = nullptr;
    QString connection = QStringLiteral("test-tray-watcher");
};

TrayWatcher::TrayWatcher(bool withHost) : running_(std::make_unique<Running>()) {
    running_->thread.start();
    running_->watcher = new Watcher;
    running_->watcher->host = withHost;
    // Only the thread that owns an object can move it away, so it is made and given its host flag
    // here first.
    running_->watcher->moveToThread(&running_->thread);
    Running* r = running_.get();
    QMetaObject::invokeMethod(
        r->watcher,
        [r] {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, r->connection);
            bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), r->watcher,
                               QDBusConnection::ExportAllContents);
            bus.registerService(service);
        },
        Qt::BlockingQueuedConnection);
}

TrayWatcher::~TrayWatcher() {
    Running* r = running_.get();
    QMetaObject::invokeMethod(
        r->watcher,
        [r] {
            QDBusConnection bus(r->connection);
            bus.unregisterService(service);
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            // The object is deleted on the thread it lives in, while that thread's event loop
            // still runs; only then may the loop be told to quit.
            delete r->watcher;
        },
        Qt::BlockingQueuedConnection);
    QDBusConnection::disconnectFromBus(r->connection);
    r->thread.quit();
    r->thread.wait();
}

void TrayWatcher::registerHost() {
    Running* r = running_.get();
    QMetaObject::invokeMethod(
        r->watcher, [r] { r->watcher->RegisterStatusNotifierHost(QStringLiteral("org.kde.StatusNotifierHost-test")); },
        Qt::BlockingQueuedConnection);
}

QStringList TrayWatcher::items() const { return running_->watcher->items(); }

}  // namespace traytest

#include "TrayWatcher.moc"
