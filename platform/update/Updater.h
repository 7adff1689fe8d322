#pragma once
// The application-update machinery as the program sees it: an updater that
// is started with a delegate, checks on request or in the background, and
// asks its delegate about channels, checks, installing on quit and
// relaunching.
//
// Linux installations are updated by the system's package manager, so the
// standard updater is the null one: it never checks, downloads or installs,
// and says so through `checksForUpdates()`.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {

class Updater {
public:
    enum class CheckKind { userInitiated, background, probe };

    // Why a check may not run now.
    struct Refusal {
        std::string domain;
        int code = 0;
        std::string description;
    };

    struct Item {
        std::string displayVersion;
    };

    struct Delegate {
        // The channels beside the default one that may be offered.
        std::function<std::set<std::string>()> allowedChannels;
        // None lets the check run.
        std::function<std::optional<Refusal>(CheckKind)> mayCheck;
        // A downloaded update goes in when the program quits; `installNow`
        // installs it and relaunches at once.
        std::function<void(const Item&, std::function<void()> installNow)> willInstallOnQuit;
        // True holds the relaunch until `continueRelaunch` is called.
        std::function<bool(const Item&, std::function<void()> continueRelaunch)> shouldPostponeRelaunch;
    };

    virtual ~Updater() = default;
    virtual void start(Delegate delegate) = 0;
    // Whether this updater can find updates at all.
    virtual bool checksForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;

    // The updater of this platform: the null one.
    static std::unique_ptr<Updater> standard();
};

// Checks nothing, finds nothing, installs nothing.
class NullUpdater final : public Updater {
public:
    void start(Delegate delegate) override { delegate_ = std::move(delegate); }
    bool checksForUpdates() const override { return false; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}

private:
    Delegate delegate_;
};

}  // namespace platform
