#pragma once
// Telling the user something outside the windows: a desktop notification,
// or the application's own banner when no notification service answers.
// A notification may name a session folder; a click on it (or on the
// banner's "Open") brings the application forward and opens that session.
#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DesktopNotifications;
}

namespace scribwell {

class UpdateBanner;

class Notifications : public QObject {
    Q_OBJECT
public:
    using Session = std::optional<std::filesystem::path>;
    using OnOpen = std::function<void(const Session&)>;
    static constexpr const char* sessionKey = "veskapp.scribwell.session";

    // `runsAsApplication` false (a command-line copy): nothing is ever shown.
    // `notices` is the banner that stands in when no service shows a notice.
    Notifications(bool runsAsApplication, UpdateBanner* notices, QObject* parent = nullptr);
    ~Notifications() override;

    // The process's one instance, made on first use on the main thread.
    static Notifications& shared();

    // Brings the application forward before a click opens something.
    std::function<void()> activate;

    void install(OnOpen onOpen);
    // Main thread. Returns at once; failures end in the banner.
    void post(const std::string& title, const std::string& body, const Session& opening,
              const std::optional<std::string>& replacing, bool brief);

    // The session folder of a payload: the text under `sessionKey`.
    static Session session(const QVariantMap& userInfo);

    UpdateBanner* notices() const { return notices_; }

private:
    struct Delegate {
        OnOpen onOpen;
    };
    void withAuthorization(std::function<void(bool)> then);
    void fallback(const std::string& title, const std::string& body, const Session& opening, bool brief);
    void clicked(std::uint32_t id, const QString& action);

    bool runsAsApplication_;
    UpdateBanner* notices_;
    platform::DesktopNotifications* service_;
    std::optional<Delegate> delegate_;
    std::optional<bool> authorization_;
    bool asking_ = false;
    std::vector<std::function<void(bool)>> waiting_;
    Session noticeSession_;
    // Payloads of the notifications this process posted, by the service's id:
    // a click only ever opens what this process itself attached.
    std::map<std::uint32_t, QVariantMap> issued_;
    std::map<std::string, std::uint32_t> replacing_;
    // A replacing post waits for the id of the one before it under the same key; only the latest
    // waiting post is kept.
    std::map<std::string, std::function<void()>> replacingInFlight_;
};

// From any thread: schedules `Notifications::shared().post` on the main thread.
void notifyUser(std::string title, std::string body, std::optional<std::filesystem::path> opening = std::nullopt,
                std::optional<std::string> replacing = std::nullopt, bool brief = false);

}  // namespace scribwell
