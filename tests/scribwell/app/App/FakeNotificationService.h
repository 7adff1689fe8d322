#pragma once
// A small notification service for tests: owns "org.freedesktop.Notifications"
// on its own connection to the test's bus, records what it is asked to show
// and reports clicks like a desktop would.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        QString app;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        uint id;
    };
    explicit FakeNotificationService(const QString& address);
    ~FakeNotificationService() override;

    std::vector<Posted> posted;
    bool failing = false;
    // What it answers to GetCapabilities ("body-markup": it reads markup in bodies).
    QStringList capabilities{"actions", "body"};
    bool refusesCapabilities = false;
    int capabilityQuestions = 0;
    // Sends ActionInvoked(id, "default") as the service.
    void click(uint id);
    // Its own connection (see testbus::delivered).
    const QDBusConnection& connection() const { return connection_; }

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE QString GetServerInformation();
    Q_SCRIPTABLE QStringList GetCapabilities();

private:
    QDBusConnection connection_;
    uint next_ = 41;
};
