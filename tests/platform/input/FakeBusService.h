#pragma once
// A stand-in D-Bus service for tests: its own connection to a bus, its own
// thread (so the code under test may call it and wait), one object tree
// answered by a handler, and signals sent on request.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <string>

namespace testinput {

class FakeBusService {
public:
    // Answers one call: the messages to send, in order; the reply first
    // (`call.createReply(...)` or an error reply), then any signals.
    using Handler = std::function<QList<QDBusMessage>(const QDBusMessage& call)>;

    // Connects to the bus at `address`, takes `name` (none when empty) and
    // answers every call to `path` and the paths below it.
    FakeBusService(const std::string& address, const QString& name, const QString& path, Handler handler);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const;
    QString uniqueName() const;
    // Its connection, to send from (see testbus::delivered).
    QDBusConnection connection() const;
    void emitSignal(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testinput
