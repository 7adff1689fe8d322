#pragma once
// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus).
//
// Every call is asynchronous and answers on the thread of the event loop.
// Clicks come back as the id the service gave the notification; the service
// is the only sender whose clicks are listened to.
//
// Titles and bodies are plain text. A service that reads markup in bodies
// (its capability "body-markup") gets the body with "&", "<" and ">" written
// as entities, so it shows them as typed; the title is never markup.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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
    // Runs `then` once the service has said whether it reads markup in
    // bodies (asked once; asked again after a question that got no answer),
    // in the order the calls came.
    void withCapabilities(std::function<void()> then);
    void send(const Request& request, std::function<void(std::optional<std::uint32_t>, QString)> done);

    QString applicationName_;
    bool listening_ = false;
    std::optional<bool> readsBodyMarkup_;
    bool askingCapabilities_ = false;
    std::vector<std::function<void()>> waitingForCapabilities_;
};

}  // namespace platform
