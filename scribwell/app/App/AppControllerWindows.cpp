// The windows the controller owns: built on first use, shown on request.
#include <system_error>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"

#include "scribwell/app/App/AppController.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/windows/Surfaces/AboutWindowSurface.h"
#include "scribwell/windows/Surfaces/FeedbackService.h"
#include "scribwell/windows/Surfaces/SettingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SetupWindowSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"
#include "scribwell/windows/Surfaces/UpdatesService.h"

namespace scribwell {

namespace {
// Null object for the updates service: it reports no version and no banner and ignores requests,
// so updates() can return a reference and callers need no null check.
class NoUpdatesHere final : public UpdatesService {
public:
    bool available() const override { return false; }
    std::optional<std::string> takeJustInstalled() override { return std::nullopt; }
    void showUpdated(const std::string&) override {}
    bool bannerOnScreen() const override { return false; }
    void closeBannerOwingAnnouncement(double) override {}
    std::optional<std::string> readyVersion() const override { return std::nullopt; }
    void checkOrInstall() override {}
    void recordingDidFinish() override {}
};
}  // namespace

UpdatesService& AppController::updates() {
    if (!updates_) {
        // The factory may be unset or may return null. Both cases fall through to NoUpdatesHere,
        // so updates_ is set from here on and the factory is not tried again.
        if (parts_.updates) updates_ = parts_.updates();
        if (!updates_) updates_ = std::make_unique<NoUpdatesHere>();
        // The service may call this late, so alive is locked before anything of the controller is
        // touched. Once the controller is gone the answer is false.
        updates_->isRecording = [this, alive = self_] { return alive.lock() && isRecordingCheck(); };
    }
    return *updates_;
}

SetupWindowSurface* AppController::setupWindow() {
    // Null comes back when there is no factory or the factory yields nothing. In the second case
    // nothing is stored, so the next request tries again.
    if (!setupWindow_ && parts_.setupWindow) {
        setupWindow_ = parts_.setupWindow();
        if (!setupWindow_) return nullptr;
        setupWindow_->isRecording = [this, alive = self_] {
            return alive.lock() && isRecordingCheck();
        };
        setupWindow_->onFinished = weakly([this] {
            startAutomaticFeatures(false);
            showSetupAvailability();
        });
        setupWindow_->onCompleted = weakly([this] { showRecordingsSection(RecordingsWindowSurface::Section::home); });
    }
    return setupWindow_.get();
}

RecordingsWindowSurface* AppController::recordings(bool build) {
    // With build false this only looks: the caller gets the existing window or null, and nothing
    // is created. An existing window is returned as it is, so the wiring below runs once per
    // window.
    if (recordings_ || !build || !parts_.recordingsWindow) return recordings_.get();
    recordingsBuilt_ = true;
    recordings_ = parts_.recordingsWindow(root_);
    if (!recordings_) return nullptr;
    auto alive = self_;
    auto& r = *recordings_;
    r.isRecording = [this, alive] { return alive.lock() && isRecordingCheck(); };
    r.onToggleRecording = weakly([this] { toggle(); });
    r.onImportFiles = [this, alive](const std::vector<Path>& files) {
        if (alive.lock()) importFiles(files);
    };
    r.onCancelImport = weakly([this] { cancelImport(); });
    r.onChooseImport = weakly([this] { chooseMediaToImport(); });
    r.onUpdate = weakly([this] { checkForUpdates(); });
    r.onFeedback = weakly([this] { showFeedback(); });
    // The slot stays empty without a factory, because showSettings() would return without showing
    // anything. The About slot below follows the same rule.
    if (parts_.settingsWindow) r.onShowSettings = weakly([this] { showSettings(); });
    if (parts_.aboutWindow) r.onShowAbout = weakly([this] { showAbout(); });
    r.onQuit = parts_.quit;
    // A window built late has missed earlier changes, so the present dictation, update and
    // transcription state is handed over here. Asking updates() may itself build the updates
    // service.
    r.attachDictation(dictation_.get());
    r.setUpdateReady(updates().readyVersion());
    r.setTranscribing(transcribing_);
    return recordings_.get();
}

void AppController::toggleWindow(bool alreadyActive) {
    if (!window_) return;
    // The window is hidden only if the program was active before the request. A visible window of
    // a program that has only just come forward is ordered front instead.
    if (alreadyActive && window_->isVisible())
        window_->orderOut();
    else
        window_->orderFront(false);
}

void AppController::bringStatusWindowForward() {
    if (parts_.activate) parts_.activate();
    if (window_) window_->orderFront(true);
}

void AppController::showSetup() {
    if (parts_.activate) parts_.activate();
    showSetupAvailability();
    if (auto* wizard = setupWindow()) {
        // The wizard is kept between showings, so it is reloaded each time before it is shown.
        wizard->reload();
        wizard->show();
    }
}

void AppController::showFeedback() {
    // The feedback service is not built here. Without one the request ends before the program is
    // brought forward.
    if (!feedback_) return;
    if (parts_.activate) parts_.activate();
    feedback_->show();
}

void AppController::showSettings() {
    if (!parts_.settingsWindow) return;
    if (parts_.activate) parts_.activate();
    // Callbacks and dictation are attached only when the window is first built; later calls go
    // straight to show().
    if (!settings_) {
        settings_ = parts_.settingsWindow();
        if (!settings_) return;
        settings_->isRecording = [this, alive = self_] { return alive.lock() && isRecordingCheck(); };
        settings_->onShowHistory = weakly([this] { showRecordingsSection(RecordingsWindowSurface::Section::dictation); });
        settings_->attachDictation(dictation_.get());
    }
    settings_->show();
}

void AppController::showAbout() {
    if (!parts_.aboutWindow) return;
    if (parts_.activate) parts_.activate();
    if (!aboutWindow_) aboutWindow_ = parts_.aboutWindow();
    if (aboutWindow_) aboutWindow_->show();
}

void AppController::checkForUpdates() { updates().checkOrInstall(); }

void AppController::openFolder() {
    std::error_code ignored;
    // The folder may not exist yet, so it is created before it is opened. A failure is not
    // reported here, and the opener is still called with the path.
    platform::createDirectories(root_, platform::privateFolderMode, ignored);
    if (parts_.openFolder) parts_.openFolder(root_);
}

void AppController::showRecordings() {
    auto* window = recordings(true);
    if (!window) return;
    // Re-transcribing one meeting queues every meeting of the root that needs a transcript.
    window->onRetranscribe = [this, alive = self_](const Path&) {
        if (!alive.lock()) return;
        // The task takes the coordinator's pointer and a copy of the root instead of the
        // controller. The coordinator must therefore outlive the queued work.
        auto* coordinator = transcription_.get();
        auto root = root_;
        tasks_->post([coordinator, root] { coordinator->resumePending(root); });
    };
    if (parts_.activate) parts_.activate();
    window->reload();
    window->bringFront();
}

void AppController::showRecordingsSection(RecordingsWindowSurface::Section section) {
    showRecordings();
    // Looks the window up again without building it, since showRecordings() may have ended with
    // none. The section is chosen last, after the reload.
    if (auto* window = recordings(false)) window->showSection(section);
}

}  // namespace scribwell
