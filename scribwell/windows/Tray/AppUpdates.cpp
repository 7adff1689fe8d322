/*
 * Passes the platform updater's callbacks on to the update banner, or holds them back while a
 * recording runs. A ready update is kept in the gate with its install function, where the install
 * button, the daily reminder and the end of a recording find it. recordingDidFinish() must be
 * called after a recording: it runs the relaunch that was put off, or shows the announcement still
 * owed. Without an updater the object still works, and a request for updates is answered with an
 * explanatory card.
 */
#include "scribwell/windows/Tray/AppUpdates.h"

#include <QSettings>
#include <QTimer>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Installation/Runtime.h"
#include "scribwell/core/Support/BundleInfo.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/UpdateBanner.h"

namespace scribwell {
namespace {
// The small values kept from one launch to the next, beside the configuration.
QSettings launchValues() {
    // QSettings can't be copied or moved, so this has to stay a direct return of a temporary,
    // which is built in the caller's variable.
    return QSettings(QString::fromStdString((Config::configDir() / "defaults.ini").string()), QSettings::IniFormat);
}
}  // namespace

AppUpdates::Environment AppUpdates::Environment::standard() {
    Environment e;
    e.persistentFeatures = Runtime::supportsPersistentFeatures();
    if (auto bundle = Runtime::appBundle()) e.desktopEntry = bundle->desktopEntry;
    e.defaults.text = [](const std::string& key) -> std::optional<std::string> {
        QSettings settings = launchValues();
        auto value = settings.value(QString::fromStdString(key));
        // A missing key gives an invalid value. An INI entry with an unquoted comma is read as a
        // list of strings, and it counts as absent here too.
        if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString().toStdString();
    };
    e.defaults.setText = [](const std::string& key, const std::string& value) {
        // The local object writes the change to disk at the latest when it is destroyed at the end
        // of this call.
        QSettings settings = launchValues();
        settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    };
    // A missing key reads as false, as do the stored texts "false", "0" and the empty one.
    e.defaults.flag = [](const std::string& key) {
        QSettings settings = launchValues();
        return settings.value(QString::fromStdString(key)).toBool();
    };
    e.makeUpdater = [] { return platform::Updater::standard(); };
    // The configuration is loaded afresh on each call. betaSettingChanged() relies on that: a
    // cached value would never show a switch.
    e.betaUpdates = [] { return Config::flag(Config::Key::betaUpdates, Config::load()); };
    return e;
}

// The gate's function looks up isRecording when it is called, so the controller may set it after
// construction. Until then nothing counts as recording.
AppUpdates::AppUpdates(Environment environment)
    : environment_(std::move(environment)),
      gate_([this] { return isRecording && isRecording(); }),
      banner_(std::make_unique<UpdateBanner>()) {
    banner_->onInstall = [this] { checkOrInstall(); };
    // From here on everything needs a persistent installation. Otherwise controller_ stays null,
    // available() is false and neither the note on a fresh install nor the configuration watch is
    // set up.
    if (!environment_.persistentFeatures) return;
    if (environment_.desktopEntry) {
        auto info = BundleInfo::read(*environment_.desktopEntry);
        if (info.shortVersion && info.build)
            justInstalled_ = UpdatedNote::versionJustInstalled(*info.shortVersion, *info.build, environment_.defaults);
    }
    if (environment_.makeUpdater) controller_ = environment_.makeUpdater();
    if (controller_) {
        platform::Updater::Delegate delegate;
        delegate.allowedChannels = [this] { return allowedChannels(); };
        delegate.mayCheck = [this](platform::Updater::CheckKind kind) { return mayCheck(kind); };
        delegate.willInstallOnQuit = [this](const platform::Updater::Item& item, std::function<void()> installNow) {
            willInstallOnQuit(item, std::move(installNow));
        };
        delegate.shouldPostponeRelaunch = [this](const platform::Updater::Item& item, std::function<void()> go) {
            return shouldPostponeRelaunch(item, std::move(go));
        };
        controller_->start(std::move(delegate));
    }
    // Read before any change is reported. If it stayed false while beta updates were already on,
    // the first report would look like a switch to beta and start a needless check.
    wantsBeta_ = environment_.betaUpdates && environment_.betaUpdates();
    betaWatch_ = ConfigWatch::observe([this] { betaSettingChanged(); });
}

AppUpdates::~AppUpdates() = default;

bool AppUpdates::recording() const { return gate_.isRecording && gate_.isRecording(); }

bool AppUpdates::available() const { return controller_ && controller_->checksForUpdates(); }

std::optional<std::string> AppUpdates::takeJustInstalled() {
    auto version = std::move(justInstalled_);
    // A moved-from optional still holds a value, so without the reset a second call would return a
    // leftover string.
    justInstalled_.reset();
    return version;
}

void AppUpdates::showUpdated(const std::string& version) { banner_->showUpdated(version); }

bool AppUpdates::bannerOnScreen() const { return banner_->panel() != nullptr; }

void AppUpdates::closeBannerOwingAnnouncement(double fadeSeconds) {
    banner_->close(fadeSeconds);
    // Noted without asking whether an update is ready, since recordingDidFinish() shows nothing
    // unless gate_.ready is set as well.
    gate_.announcementOwed = true;
}

std::optional<std::string> AppUpdates::readyVersion() const {
    if (!gate_.ready) return std::nullopt;
    return gate_.ready->version;
}

// Serves the banner's install button as well as the controller. An update that is ready comes
// before a new check, and during a recording it is only announced as waiting.
void AppUpdates::checkOrInstall() {
    if (gate_.ready) {
        if (recording()) {
            gate_.announcementOwed = true;
            banner_->showWaiting();
        } else if (gate_.ready->install) {
            gate_.ready->install();
        }
        return;
    }
    if (available()) {
        controller_->checkForUpdates();
        return;
    }
    // Nothing here checks for updates: the user is told so, and where new
    // versions come from, instead of nothing happening.
    if (environment_.persistentFeatures)
        banner_->present(localisedQString("Updates come with your system's packages", "Обновления приходят с пакетами системы"),
                         localisedQString("This copy doesn't check for updates itself: your package manager brings new "
                                          "versions.",
                                          "Эта копия сама не проверяет обновления: новые версии приносит менеджер "
                                          "пакетов."),
                         std::nullopt, noUpdaterLifetime);
    else
        banner_->present(localisedQString("This copy doesn't update itself", "Эта копия не обновляется сама"),
                         localisedQString("It runs from the folder it was built in: a new version comes with a new build.",
                                          "Она запущена из папки, где собрана: новая версия появится с новой сборкой."),
                         std::nullopt, noUpdaterLifetime);
}

void AppUpdates::recordingDidFinish() {
    // A postponed relaunch goes before an owed announcement and cancels it, as the update is about
    // to be installed anyway.
    if (gate_.postponedInstall) {
        gate_.announcementOwed = false;
        // Taken out of the gate before it runs, so a call that comes back here can't start it
        // twice. The explicit nullptr is needed because a moved-from function is in an unspecified
        // state.
        auto go = std::move(gate_.postponedInstall);
        gate_.postponedInstall = nullptr;
        go();
    } else if (gate_.announcementOwed && gate_.ready) {
        gate_.announcementOwed = false;
        banner_->show(gate_.ready->version);
    }
}

std::set<std::string> AppUpdates::allowedChannels() const {
    if (environment_.betaUpdates && environment_.betaUpdates()) return {"beta"};
    return {};
}

std::optional<platform::Updater::Refusal> AppUpdates::mayCheck(platform::Updater::CheckKind kind) const {
    // Only background checks are refused. A check the user asked for goes ahead during a recording
    // too.
    if (kind == platform::Updater::CheckKind::background && recording())
        return platform::Updater::Refusal{refusalDomain, 1, "scribwell is recording; the update check can wait."};
    return std::nullopt;
}

// A later update replaces the earlier one together with its install function. During a recording
// the banner stays away and the announcement is owed, but onReady is called in both cases.
void AppUpdates::willInstallOnQuit(const platform::Updater::Item& item, std::function<void()> installNow) {
    gate_.ready = UpdateGate::Ready{item.displayVersion, std::move(installNow)};
    gate_.announcementOwed = recording();
    if (!gate_.announcementOwed) banner_->show(item.displayVersion);
    if (onReady) onReady(item.displayVersion);
    remindEveryDay();
}

// Returning true means the relaunch is now held here, and recordingDidFinish() continues it.
bool AppUpdates::shouldPostponeRelaunch(const platform::Updater::Item&, std::function<void()> continueRelaunch) {
    if (!recording()) return false;
    gate_.postponedInstall = std::move(continueRelaunch);
    return true;
}

void AppUpdates::remindEveryDay() {
    // One timer serves for the rest of the run, so a second ready update doesn't start the day
    // over. 86,400,000 ms is 24 × 60 × 60 × 1000, one day.
    if (reminder_) return;
    reminder_ = new QTimer(this);
    reminder_->setInterval(86'400'000);
    QObject::connect(reminder_, &QTimer::timeout, this, [this] { remind(); });
    reminder_->start();
}

void AppUpdates::remind() {
    if (!gate_.ready) return;
    if (recording())
        gate_.announcementOwed = true;
    else
        banner_->show(gate_.ready->version);
}

// Only the step from off to on starts a check. The last value is stored every time, so switching
// off and on again starts another.
void AppUpdates::betaSettingChanged() {
    const bool wanted = environment_.betaUpdates && environment_.betaUpdates();
    if (wanted && !wantsBeta_ && controller_) controller_->checkForUpdatesInBackground();
    wantsBeta_ = wanted;
}

}  // namespace scribwell
