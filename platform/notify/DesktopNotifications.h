#pragma once
// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus).
//
// Every call is asynchronous and answers on the thread of the event loop.
// Clicks come back as the id the service gave the notification; the service
// is the only sender whose clicks are listened to.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QDBusMessage;

namespace platform {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static const char* const service;
    static const char* const path;
    static const char* const interface;
    // The action key of a click on the notification's body.
    static const char* const defaultAction;

    explicit DesktopNotifications(QString applicationName, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Asks whether a notification service answers on the session bus.
    void probe(std::function<void(bool available)> done);

    struct Request {
        QString title;
        QString body;
        // The id of an earlier notification of this process to replace (0: none).
        std::uint32_t replacesId = 0;
        // Offer the default action, so that a click is reported.
        bool clickable = true;
    };
    // Posts one notification; `done` gets the service's id, or nothing with
    // the error text.
    void notify(const Request& request, std::function<void(std::optional<std::uint32_t> id, QString error)> done);

Q_SIGNALS:
    void clicked(std::uint32_t id, const QString& action);
    void closed(std::uint32_t id);

private Q_SLOTS:
    void actionInvoked(const QDBusMessage& message);
    void notificationClosed(const QDBusMessage& message);

private:
    QString applicationName_;
    bool listening_ = false;
};

}  // namespace platform
