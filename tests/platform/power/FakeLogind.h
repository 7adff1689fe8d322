#pragma once
// A stand-in for the login manager on a private bus: owns the name
// "org.freedesktop.login1", answers "Inhibit" with one end of a pipe (the lock
// is held while the caller keeps that end open) and sends "PrepareForSleep"
// on request. It lives on the test's main thread; its calls are served while
// the test turns the event loop.
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "PrivateBus.h"
#include <string>
#include <vector>

namespace testpower {

class Logind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Connects to the bus at `address` and takes the login manager's name.
    explicit Logind(const std::string& address);
    ~Logind() override;
    bool ready() const { return ready_; }

    struct Lock {
        QStringList arguments;  // what, who, why, mode
        int ourEnd = -1;        // read end; sees the end of file once released
        QString caller;         // the connection that asked, by its unique name
    };
    const std::vector<Lock>& locks() const { return locks_; }
    // Whether lock `index` is still held by the caller.
    bool held(size_t index) const;

    void sleep(bool start);

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    QString connection_;
    bool ready_ = false;
    std::vector<Lock> locks_;
};

// A private bus, open to every client, that stands for the system bus: its
// address is in DBUS_SYSTEM_BUS_ADDRESS while the object lives.
class SystemBus {
public:
    SystemBus();
    ~SystemBus();
    const std::string& address() const { return bus_.address(); }

private:
    testbus::PrivateBus bus_{true};
};

}  // namespace testpower
