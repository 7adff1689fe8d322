// Starting the automatic features once, the one-second refresh, and the
// reaction to configuration changes.
#include "platform/dispatch/Tasks.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "scribwell/core/AutoRecord/CalendarReader.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/PostProcessing/SweepScheduler.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/windows/Surfaces/DictationService.h"
#include "scribwell/windows/Surfaces/RecordingPillSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"

namespace scribwell {

void AppController::startAutomaticFeatures(bool requestCalendarAccess) {
    if (automaticFeaturesStarted_) return;
    automaticFeaturesStarted_ = true;

    startPhoneInbox();

    // Every session that still needs a transcript is queued, and a sweep
    // follows.
    auto* coordinator = transcription_.get();
    auto root = root_;
    auto alive = self_;
    tasks_->post([this, coordinator, root] {
        coordinator->resumePending(root);
        post([this] { requestSweep(); });
    });

    // A network that comes back may let waiting transcripts (a model to
    // download, a cloud engine), owed deliveries and summaries through.
    auto onReturn = [this, alive] {
        if (alive.lock()) post([this] { catchUp(); });
    };
    network_ = parts_.network ? parts_.network(onReturn) : std::make_unique<platform::NetworkMonitor>(onReturn);
    if (network_) network_->start();

    // Settled on the calendar's own worker: the files may take a while.
    if (requestCalendarAccess && calendarReader_) calendarReader_->requestAccess();

    autoRecord_->refreshEnabled();
    showAutoRecordState();
}

void AppController::startWatchers() {
    auto alive = self_;
    // The status line and the recordings window follow the transcription
    // queue from the first window on, the setup wizard's included.
    auto* coordinator = transcription_.get();
    tasks_->post([this, coordinator, alive] {
        coordinator->setStatusHandler([this, alive](const TranscriptionCoordinator::Status& status) {
            if (alive.lock()) post([this, status] { showTranscription(status); });
        });
    });
    // A model put in place by hand is checked once it is whole; once it
    // passes, the meetings that waited for it go on, connection or not.
    if (parts_.modelWatch && !modelWatch_)
        modelWatch_ = parts_.modelWatch([this, alive](const std::string& engine, AppParts::ModelJudgement judgement) {
            if (alive.lock()) post([this, engine, judgement] { modelJudged(engine, judgement); });
        });
}

void AppController::tick() {
    showAutoRecordState();
    showRoomWait();
    // A start finds the meeting of the moment among what was read lately.
    if (calendarReader_) calendarReader_->keepFresh(now(), std::chrono::seconds(60));
    if (!session_) return;

    const auto at = now();
    const bool paused = session_->isPaused();
    present(paused ? SurfaceState::paused : SurfaceState::recording,
            format(std::chrono::duration<double>(at - session_->startedAt()).count()));
    auto heard = [&](const std::optional<Time>& last) {
        return last && std::chrono::duration<double>(at - *last).count() < 2.0;
    };
    const bool mic = heard(session_->micLastSoundAt());
    const bool system = heard(session_->systemLastSoundAt());
    if (!paused && window_) window_->updateSources(mic, system);
    if (pill_ && pill_->hasContent()) pill_->setMeter(!paused && (mic || system), paused);
}

void AppController::take(const SettingsChange& change) {
    switch (change.kind) {
        case SettingsChange::Kind::liveTranscription:
            if (window_) window_->setLiveChecked(change.liveTranscription);
            rewireLive(change.liveTranscription);
            break;
        case SettingsChange::Kind::icons: applyIconPreferences(); break;
        case SettingsChange::Kind::recordingsRoot:
            // A root given with --out stays for the whole run.
            if (!followsConfiguredRoot_) break;
            pendingRoot_ = change.recordingsRoot;
            adoptPendingRoot();
            break;
        case SettingsChange::Kind::appearance:
            if (parts_.setAppearance) parts_.setAppearance(Config::appearance());
            break;
    }
}

void AppController::afterChange() {
    showConfigProblems();
    // A calendar folder chosen or changed (by the wizard, the settings or
    // an edit of the file) names the next recording.
    if (calendarReader_) calendarReader_->followSettings();
    autoRecord_->refreshEnabled();
    showAutoRecordState();
    reloadDictation();
    // A back-end chosen, or the summaries' or names' settings changed: what
    // waited for them, or gave up under the settings before, is tried now.
    if (auto models = languageModelSettingsNow(); models != std::exchange(languageModelSettings_, models) && automaticFeaturesStarted_)
        requestSweep();
}

std::string AppController::languageModelSettingsNow() {
    const auto config = Config::load();
    std::string models;
    for (const char* group : {"summary", "speaker_names"})
        if (auto value = Config::value(std::vector<std::string>{group}, config)) models += value->dump() + "\n";
    return models;
}

void AppController::showConfigProblems() {
    auto problems = Config::problems(Config::file());
    std::optional<std::string> headline;
    if (!problems.empty()) headline = problems.front().headline();
    menuBar_->updateConfigProblem(headline);
    if (window_) window_->updateConfigProblem(headline);

    const bool unreadable = Config::file().kind == Config::File::Kind::unreadable;
    if (configWasUnreadable_ && !unreadable && automaticFeaturesStarted_) {
        // The sessions that could not be read meanwhile are caught up on.
        catchUp();
        configWasUnreadable_ = false;
    } else {
        configWasUnreadable_ = unreadable;
    }
}

void AppController::reloadDictation() {
    const auto config = Config::load();
    const bool enabled = Config::flag(Config::Key::dictationEnabled, config);
    if (dictation_) {
        DictationService::Settings settings;
        settings.enabled = enabled;
        settings.key = Config::dictationKeyText();
        settings.engine = Config::dictationEngine();
        settings.meetingMic = Config::dictationMeetingMic();
        settings.history = Config::flag(Config::Key::dictationHistory, config);
        settings.bar = Config::flag(Config::Key::dictationBar, config);
        settings.cleanup = Config::dictationCleanup();
        dictation_->reloadSettings(settings);
    }
    menuBar_->setDictationItemsVisible(enabled && dictation_);
}

void AppController::applyIconPreferences() {
    const auto config = Config::load();
    const bool reachable = inReach();
    trayWanted_ = Config::flag(Config::Key::menuBarIcon, config);
    menuBar_->setVisible(trayWanted_);
    // The taskbar entry is the status window's; switched on, the program
    // comes forward as a click on that entry would bring it.
    const bool taskbar = Config::flag(Config::Key::dockIcon, config) && window_;
    if (taskbar != inTaskbar_) {
        inTaskbar_ = taskbar;
        window_->setInTaskbar(taskbar);
        if (taskbar) bringStatusWindowForward();
    }
    if (reachable && !inReach()) sayOutOfSight();
}

std::optional<std::string> AppController::statusLine() const {
    if (!roomWait_) return transcriptionShown_;
    return *roomWait_ + (transcriptionShown_ ? " · " + *transcriptionShown_ : std::string());
}

void AppController::showRoomWait() {
    // Asked of the writers' count, which holds no disk: cheap each second.
    const bool waits = TrackWriteReport::anyWaitsForRoom();
    if (waits == roomWait_.has_value()) return;
    roomWait_.reset();
    if (waits)
        roomWait_ = localised("a recording waits for room on the disk — keep Vesk running",
                              "запись ждёт места на диске — не закрывайте Vesky");
    menuBar_->showTranscription(statusLine());
    if (window_) {
        window_->updateRoomWait(waits);
        window_->updateHint();
    }
    if (recordingsBuilt_ && recordings_) {
        recordings_->setWaitingForRoom(waits);
        if (recordings_->isVisible()) recordings_->reload();
    }
}

void AppController::showTranscription(const TranscriptionCoordinator::Status& status) {
    transcriptionShown_ = transcriptionLine(status);
    menuBar_->showTranscription(statusLine());
    // The status window says a wait for room in its own lines.
    if (window_) window_->updateTranscription(transcriptionShown_);
    // A failed run says why, from what it left in the session folder,
    // unless the model it waited for has come since.
    shownTrouble_.reset();
    if (status.kind == TranscriptionCoordinator::Status::Kind::failed && !status.session.empty())
        shownTrouble_ = TranscriptionTrouble::read(root_ / status.session);
    std::optional<std::string> trouble;
    if (shownTrouble_ && !LocalModelStatus::waitIsOver(*shownTrouble_))
        trouble = LocalModelStatus::troubleSentence(*shownTrouble_);
    if (window_) window_->updateTranscriptionTrouble(trouble);
    transcribing_.reset();
    if (status.kind == TranscriptionCoordinator::Status::Kind::transcribing) transcribing_ = status.session;
    if (recordingsBuilt_ && recordings_) {
        recordings_->setTranscribing(transcribing_);
        if (recordings_->isVisible()) recordings_->reload();
    }
}

void AppController::modelJudged(const std::string& engine, AppParts::ModelJudgement judgement) {
    auto* coordinator = transcription_.get();
    auto root = root_;
    if (judgement == AppParts::ModelJudgement::ready)
        tasks_->post([coordinator, root, engine] { coordinator->resumeWaitingForModel(root, engine); });
    // Tried again, a meeting that found the file still being written tells
    // why it waits as the file stands now.
    if (judgement == AppParts::ModelJudgement::incomplete)
        tasks_->post([coordinator, root, engine] { coordinator->retryWaitingForModelFile(root, engine); });
    // The status window's reason follows the model: gone once it is ready,
    // the refused file named once it was set aside.
    if (window_ && shownTrouble_ && shownTrouble_->awaitedModel() == engine)
        window_->updateTranscriptionTrouble(LocalModelStatus::waitIsOver(*shownTrouble_)
                                                ? std::nullopt
                                                : std::optional(LocalModelStatus::troubleSentence(*shownTrouble_)));
    if (recordingsBuilt_ && recordings_ && recordings_->isVisible()) recordings_->reload();
}

}  // namespace scribwell
