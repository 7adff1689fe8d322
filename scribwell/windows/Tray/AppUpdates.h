#pragma once
// The owner of everything update-related, and the updater's delegate. It
// keeps updates away from recordings: background checks are refused while
// one runs, a relaunch asked for during one waits for its end, and the
// announcement of a ready update is held back and shown afterwards.
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/update/Updater.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Updates/UpdateGate.h"
#include "scribwell/core/Updates/UpdatedNote.h"
#include "scribwell/windows/Surfaces/UpdatesService.h"

class QTimer;

namespace scribwell {

class UpdateBanner;

class AppUpdates final : public QObject, public UpdatesService {
    Q_OBJECT
public:
    struct Environment {
        // An installation on a writable volume (the updater runs only then).
        bool persistentFeatures = false;
        // Its desktop entry, with the version entries.
        std::optional<std::filesystem::path> desktopEntry;
        UpdatedNote::Defaults defaults;
        std::function<std::unique_ptr<platform::Updater>()> makeUpdater;
        // The configuration's "beta_updates".
        std::function<bool()> betaUpdates;

        // This process: the running installation, QSettings, the platform's updater.
        static Environment standard();
    };

    explicit AppUpdates(Environment environment = Environment::standard());
    ~AppUpdates() override;

    static constexpr const char* refusalDomain = "veskapp.scribwell.updates";
    // Seconds the card stays that says no updater runs here.
    static constexpr double noUpdaterLifetime = 10.0;

    UpdateGate& gate() { return gate_; }
    UpdateBanner& banner() { return *banner_; }
    platform::Updater* controller() const { return controller_.get(); }
    const std::optional<std::string>& justInstalled() const { return justInstalled_; }

    // UpdatesService
    bool available() const override;
    std::optional<std::string> takeJustInstalled() override;
    void showUpdated(const std::string& version) override;
    bool bannerOnScreen() const override;
    void closeBannerOwingAnnouncement(double fadeSeconds) override;
    std::optional<std::string> readyVersion() const override;
    void checkOrInstall() override;
    void recordingDidFinish() override;

    // What the updater is told through its delegate.
    std::set<std::string> allowedChannels() const;
    std::optional<platform::Updater::Refusal> mayCheck(platform::Updater::CheckKind kind) const;
    void willInstallOnQuit(const platform::Updater::Item& item, std::function<void()> installNow);
    bool shouldPostponeRelaunch(const platform::Updater::Item& item, std::function<void()> continueRelaunch);

    // The daily reminder's work, and the configuration watch's.
    void remind();
    void betaSettingChanged();
    bool reminding() const { return reminder_ != nullptr; }

private:
    bool recording() const;
    void remindEveryDay();

    Environment environment_;
    std::unique_ptr<platform::Updater> controller_;
    UpdateGate gate_;
    std::unique_ptr<UpdateBanner> banner_;
    QTimer* reminder_ = nullptr;
    std::optional<std::string> justInstalled_;
    bool wantsBeta_ = false;
    ConfigWatch::Token betaWatch_;
};

}  // namespace scribwell
