#include "scribwell/app/App/AppController.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/audio/PulseConnection.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/StandardError.h"
#include "platform/ipc/DistributedObservation.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/mainloop/WholeSeconds.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "platform/power/SystemPower.h"
#include "scribwell/commandline/RunningCopy/RecordRequest.h"
#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "scribwell/core/AutoRecord/CalendarReader.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"
#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/EchoCancelModule.h"
#include "scribwell/core/Capture/MicWatch.h"
#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/PostProcessing/SweepScheduler.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Surfaces/AboutWindowSurface.h"
#include "scribwell/windows/Surfaces/DictationService.h"
#include "scribwell/windows/Surfaces/FeedbackService.h"
#include "scribwell/windows/Surfaces/LiveTranscriptionService.h"
#include "scribwell/windows/Surfaces/MeetingNotesService.h"
#include "scribwell/windows/Surfaces/RecordOfferSurface.h"
#include "scribwell/windows/Surfaces/RecordingPillSurface.h"
#include "scribwell/windows/Surfaces/SettingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SetupWindowSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"
#include "scribwell/windows/Surfaces/UpdatesService.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// Stands in for a menu bar that is not part of the build: the application
// then still runs, with nothing to show.
class NoMenuBar final : public MenuBarSurface {
public:
    void update(SurfaceState, const std::optional<std::string>&) override {}
    void updateAutoRecord(bool, const std::optional<std::string>&) override {}
    void updateConfigProblem(const std::optional<std::string>&) override {}
    void feedbackWaiting(int) override {}
    void updateReady(const std::string&) override {}
    void setVisible(bool) override {}
    void showTranscription(const std::optional<std::string>&) override {}
    void setSetupItemVisible(bool) override {}
    void setUpdatesItemVisible(bool) override {}
    void setDictationItemsVisible(bool) override {}
};

template <class T>
std::unique_ptr<T> make(const AppParts::Make<T>& factory) {
    return factory ? factory() : nullptr;
}
}  // namespace

// ----- Small helpers ---------------------------------------------------------

void AppController::say(const std::string& line) const {
    if (parts_.log) {
        parts_.log(line);
        return;
    }
    // A line may carry a name from outside (a calendar's title in a folder's
    // name): the writer keeps its control characters off the terminal.
    platform::writeStandardError(line + "\n");
}

void AppController::notify(const std::string& title, const std::string& body, const std::optional<Path>& opening,
                           const std::optional<std::string>& replacing, bool brief) const {
    if (parts_.notify) parts_.notify(title, body, opening, replacing, brief);
}

AppController::Time AppController::now() const { return parts_.now ? parts_.now() : std::chrono::system_clock::now(); }

void AppController::post(std::function<void()> fn) const {
    platform::MainQueue::post([alive = self_, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

std::function<void()> AppController::weakly(std::function<void()> fn) const {
    return [alive = self_, fn = std::move(fn)] {
        if (alive.lock()) fn();
    };
}

bool AppController::isRecordingCheck() const { return session_ != nullptr; }

bool AppController::holdsRecordingActivity() const { return recordingActivity_ != nullptr; }

std::optional<double> AppController::recordingElapsed() const {
    if (!session_) return std::nullopt;
    return std::chrono::duration<double>(now() - session_->startedAt()).count();
}

// ----- Construction ----------------------------------------------------------

AppController::AppController(Path root, bool followsConfiguredRoot, AppParts parts)
    : AppController(std::move(root), followsConfiguredRoot, std::move(parts), nullptr) {}

AppController::AppController(Path root, bool followsConfiguredRoot, AppParts parts,
                             std::unique_ptr<AutoRecordController> autoRecord)
    : parts_(std::move(parts)), root_(std::move(root)), followsConfiguredRoot_(followsConfiguredRoot) {
    tasks_ = std::make_unique<platform::SerialExecutor>("Vesk controller");
    importWork_ = std::make_unique<platform::SerialExecutor>("Vesk import");
    inboxWork_ = std::make_unique<platform::SerialExecutor>("Vesk phone inbox");
    sweepRoot_ = root_;
    autoRecord_ = std::move(autoRecord);
    build();
}

void AppController::build() {
    const auto config = Config::load();

    // The windows and panels that exist from the start.
    menuBar_ = parts_.menuBar ? parts_.menuBar(Config::flag(Config::Key::menuBarIcon, config)) : nullptr;
    if (!menuBar_) menuBar_ = std::make_unique<NoMenuBar>();
    window_ = make(parts_.statusWindow);
    recordOffer_ = make(parts_.recordOffer);
    pill_ = make(parts_.pill);
    notes_ = make(parts_.meetingNotes);
    dictation_ = make(parts_.dictation);
    feedback_ = make(parts_.feedback);

    // The services.
    transcription_ = parts_.transcription ? parts_.transcription() : std::make_unique<TranscriptionCoordinator>();
    liveTranscription_ = make(parts_.liveTranscription);
    if (!liveTranscription_) liveTranscription_ = std::make_unique<NullLiveTranscription>();
    sampler_ = std::make_unique<AudioProcessSampler>();
    micWatch_ = std::make_unique<MicWatch>(MicWatch::live(*sampler_));
    if (parts_.phoneInbox) phoneInbox_ = parts_.phoneInbox();
    replaceMediaImport();
    // Asking the sound server once now makes the first recording start
    // faster. An echo canceller a killed copy left loaded keeps the
    // microphone and the speakers running: it goes now, off this thread,
    // not only once the next recording starts.
    tasks_->post([] {
        AudioDevices::inputs();
        EchoCancelModule::removeLeftovers();
    });

    auto autoSettings = Config::autoRecord();
    if (Config::flag(Config::Key::calendar, config) || autoSettings.calendar) {
        calendar_ = std::make_shared<CalendarWatcher>();
        calendarReader_ = std::make_shared<CalendarReader>(calendar_);
    }
    if (!autoRecord_) {
        auto microphoneGranted = parts_.microphoneGranted;
        autoRecord_ = std::make_unique<AutoRecordController>(
            autoSettings, calendarReader_, [microphoneGranted] { return !microphoneGranted || microphoneGranted(); },
            [this](const Config::AutoRecordSettings& s) { return micWatch_->check(s.callApps, s.ignoreApps); });
    }

    // Sweeps run after the transcription queue is idle, on the root of the
    // moment, under the bindings of the process that built the controller.
    auto context = platform::TaskContext::capture();
    auto stopping = self_;
    sweeps_ = std::make_unique<SweepScheduler>(
        [this, context, stopping] {
            platform::TaskContext::Scope scope(context);
            while (stopping.lock() && !transcription_->waitUntilIdleFor(std::chrono::milliseconds(250))) {
            }
        },
        [this, context, stopping] {
            platform::TaskContext::Scope scope(context);
            if (!stopping.lock()) return;
            Path root;
            {
                std::lock_guard guard(sweepRootMutex_);
                root = sweepRoot_;
            }
            if (parts_.sweep)
                parts_.sweep(root);
            else
                PostProcessor::sweep(root);
            post([this] {
                if (recordingsBuilt_ && recordings_ && recordings_->isVisible()) recordings_->reload();
            });
        });

    wireMenuBar();
    if (dictation_) {
        dictation_->onShowHistory = weakly([this] { showRecordingsSection(RecordingsWindowSurface::Section::dictation); });
        dictation_->onHistoryChanged = [] { NotificationCenter::defaultCenter().post("scribwell.dictation.historyChanged"); };
        dictation_->onToggleMeeting = weakly([this] { toggle(); });
    }
    if (feedback_) {
        feedback_->onChange = weakly([this] { menuBar_->feedbackWaiting(feedback_->waitingCount()); });
        auto notifyUser = parts_.notify;
        feedback_->onDeliveredLater = [notifyUser] {
            if (notifyUser)
                notifyUser(localised("Vesk", "Vesky"), localised("Your message has been sent.", "Ваше сообщение отправлено."),
                           std::nullopt, std::nullopt, false);
        };
        menuBar_->feedbackWaiting(feedback_->waitingCount());
        feedback_->start();
    }
    menuBar_->update(SurfaceState::idle, std::nullopt);

    // Updates.
    updates();
    menuBar_->setUpdatesItemVisible(updates_->available());
    updates_->onReady = [this, alive = self_](const std::string& version) {
        if (!alive.lock()) return;
        menuBar_->updateReady(version);
        if (recordingsBuilt_ && recordings_) recordings_->setUpdateReady(version);
    };
    if (auto installed = updates_->takeJustInstalled()) updates_->showUpdated(*installed);

    wireStatusWindow();
    if (window_) {
        window_->setLiveChecked(Config::liveTranscriptionEnabled(config));
        if (Config::flag(Config::Key::window, config) &&
            !SetupState::opensAtLaunch(std::chrono::system_clock::now(), SetupState::path()))
            window_->orderFront(false);
    }
    // The taskbar entry: the status window, minimised there while not in use.
    trayWanted_ = Config::flag(Config::Key::menuBarIcon, config);
    inTaskbar_ = Config::flag(Config::Key::dockIcon, config) && window_;
    if (window_) window_->setInTaskbar(inTaskbar_);
    sayWhereVeskIs();
    wireAutoRecord();
    wireSurfaces();

    // Sessions a crash left behind are finished off this thread, which goes
    // on with the start; they are transcribed with the other untranscribed
    // ones when the automatic features start, or at once when those started
    // meanwhile. Notes an earlier quit could not write go into their
    // meetings first, off this thread too: a meeting that holds them is
    // never taken for an empty leftover by the recovery.
    auto recover = weakly([this] {
        recoverInterrupted(platform::LockWait::moment, [this](bool recovered) {
            if (recovered && automaticFeaturesStarted_) catchUp();
        });
    });
    if (notes_)
        notes_->takeBackKept(std::move(recover));
    else
        recover();

    menuBar_->updateAutoRecord(autoRecord_->enabled(), std::nullopt);
    if (window_) {
        window_->setAutoRecordChecked(autoRecord_->enabled());
        window_->updateHint();
        window_->growToFitContent();
    }

    if (QCoreApplication::instance()) {
        ticker_ = std::make_unique<QTimer>();
        QObject::connect(ticker_.get(), &QTimer::timeout, weakly([this] { tick(); }));
        // On the whole seconds, with the other timers of a second or more.
        platform::startOnWholeSeconds(*ticker_, std::chrono::seconds(1));
    }

    if (parts_.installNotifications)
        parts_.installNotifications([this, alive = self_](const std::optional<Path>& session) {
            if (alive.lock()) openNotification(session);
        });

    showSetupAvailability();

    if (parts_.settingsApplier)
        settingsApplier_ = parts_.settingsApplier(
            [this, alive = self_](const SettingsChange& change) {
                if (alive.lock()) take(change);
            },
            weakly([this] { afterChange(); }));

    if (dictation_) dictation_->meetingSession = [this, alive = self_]() -> RecordingSession* {
        return alive.lock() ? session_.get() : nullptr;
    };
    reloadDictation();

    if (parts_.configWatch) configDiskWatch_ = parts_.configWatch(Config::path(), 2.0);
    showConfigProblems();

    observeRequests();

    autoRecord_->start();
    showAutoRecordState();

    // What the user does while the wizard is open is seen at once.
    startWatchers();

    // Setup first when it is due and there is a wizard to show it in;
    // otherwise the automatic features start now.
    if (parts_.setupWindow && SetupState::opensAtLaunch(std::chrono::system_clock::now(), SetupState::path())) {
        SetupState::markRemindedIfPostponed(std::chrono::system_clock::now(), SetupState::path());
        showSetup();
    } else {
        showSetupAvailability();
        startAutomaticFeatures(true);
    }
}

void AppController::endSoundServerUse() {
    // The recorders and the players sound through the program's own
    // connection, which is the process's only one: it ends here, once they
    // are gone.
    platform::PulseConnection::endShared();
}

AppController::~AppController() {
    // From here on no worker comes back into the controller, and nothing
    // started here waits for work that can no longer be asked for.
    alive_.reset();
    if (ticker_) ticker_->stop();
    if (phoneInboxTimer_) phoneInboxTimer_->stop();
    if (recoveryRetry_) recoveryRetry_->stop();
    if (importRun_ && mediaImport_) mediaImport_->cancel();
    modelWatch_.reset();  // a check in progress is cancelled
    tasks_.reset();
    inboxWork_.reset();
    importWork_.reset();
    sweeps_.reset();
    network_.reset();
}

void AppController::replaceMediaImport() {
    mediaImport_.reset();
    if (parts_.mediaImport) mediaImport_ = parts_.mediaImport(root_);
}

bool AppController::inReach() const { return inTaskbar_ || (trayWanted_ && menuBar_->trayAvailable()); }

void AppController::sayWhereVeskIs() {
    if (!trayWanted_) {
        if (!inTaskbar_) sayOutOfSight();
        return;
    }
    // Many desktops show tray items only with an extension: without one the
    // program would run with nothing on screen.
    if (menuBar_->trayAvailable()) return;
    // Without the taskbar entry the open window is the only way back.
    const std::string closing =
        inTaskbar_ ? std::string()
                   : localised(" The taskbar entry is off too, so once the window is closed nothing of Vesk stays on "
                               "screen: open Vesk again from the application menu or a terminal to bring it back.",
                               " Значок на панели задач тоже выключен, поэтому, когда окно закроют, от Vesky на экране "
                               "ничего не останется: чтобы вернуть его, откройте Vesky ещё раз — из меню приложений или "
                               "из терминала.");
    const auto text = localised(
        "This desktop shows no tray icons, so Vesk keeps its window open. To get the tray icon, turn on the "
        "desktop's AppIndicator/StatusNotifierItem support (on GNOME, the AppIndicator extension) or start a panel "
        "with a system tray: the icon appears as soon as either is there.",
        "Этот рабочий стол не показывает значки в системном лотке, поэтому окно Vesky остаётся открытым. Чтобы "
        "значок появился, включите поддержку AppIndicator/StatusNotifierItem (в GNOME — расширение AppIndicator) "
        "или запустите панель с системным лотком: значок появится, как только будет одно из них.");
    if (parts_.log) parts_.log(text + closing);
    // The same on screen: a notification, or the program's own banner where
    // no notification service answers either.
    if (parts_.notify)
        parts_.notify(localised("This desktop shows no tray icons", "Здесь нет системного лотка"),
                      localised("Vesk keeps its window open. For the tray icon, turn on AppIndicator support (on "
                                "GNOME, the AppIndicator extension) or start a panel with a system tray.",
                                "Окно Vesky остаётся открытым. Чтобы появился значок, включите поддержку "
                                "AppIndicator (в GNOME — расширение AppIndicator) или запустите панель с "
                                "системным лотком.") +
                          closing,
                      std::nullopt, std::string(iconsNotice), false);
    if (window_) window_->orderFront(false);
}

void AppController::sayOutOfSight() {
    const auto body =
        trayWanted_
            ? localised("This desktop shows no tray icons and the taskbar entry is off, so once its windows are closed "
                        "nothing of Vesk stays on screen. To bring its window back, open Vesk again from the "
                        "application menu or a terminal.",
                        "Этот рабочий стол не показывает значки в трее, а значок на панели задач выключен, поэтому, "
                        "когда окна закроют, от Vesky на экране ничего не останется. Чтобы вернуть окно, откройте "
                        "Vesky ещё раз — из меню приложений или из терминала.")
            : localised("The tray icon and the taskbar entry are both off, so once its windows are closed nothing of "
                        "Vesk stays on screen. To bring its window back, open Vesk again from the application menu or "
                        "a terminal.",
                        "Значок в трее и значок на панели задач выключены, поэтому, когда окна закроют, от Vesky на "
                        "экране ничего не останется. Чтобы вернуть окно, откройте Vesky ещё раз — из меню приложений "
                        "или из терминала.");
    const std::string title = localised("Vesk is out of sight", "Vesky не видно");
    if (parts_.log) parts_.log(title + ": " + body);
    if (parts_.notify) parts_.notify(title, body, std::nullopt, std::string(iconsNotice), false);
}

void AppController::showSetupAvailability() {
    auto version = SetupState::completedVersion(SetupState::path()).value_or(0);
    menuBar_->setSetupItemVisible(!(version > 0));
    if (onSetupAvailable) onSetupAvailable(version < 1);
}

void AppController::showAutoRecordState() {
    const bool enabled = autoRecord_->enabled();
    std::optional<std::string> decision;
    if (enabled) decision = autoRecord_->lastDecision();
    menuBar_->updateAutoRecord(enabled, decision);
    if (window_) window_->updateAutoRecord(enabled, decision);
}

void AppController::wireMenuBar() {
    auto& m = *menuBar_;
    m.onToggle = weakly([this] { toggle(); });
    m.onTogglePause = weakly([this] { togglePause(); });
    m.onToggleAutoRecord = weakly([this] { toggleAutoRecord(); });
    m.onOpenFolder = weakly([this] { openFolder(); });
    if (parts_.recordingsWindow) {
        m.onShowRecordings = weakly([this] { showRecordings(); });
        if (dictation_)
            m.onShowDictationHistory =
                weakly([this] { showRecordingsSection(RecordingsWindowSurface::Section::dictation); });
    }
    m.onImport = weakly([this] { chooseMediaToImport(); });
    if (dictation_)
        m.onCopyLastDictation = weakly([this] {
            auto phrase = dictation_->lastPhrase();
            if (!phrase) return;
            // Horizontal white space goes; line breaks at the ends stay.
            size_t from = phrase->find_first_not_of(" \t");
            size_t to = phrase->find_last_not_of(" \t");
            std::string text = from == std::string::npos ? std::string() : phrase->substr(from, to - from + 1);
            if (parts_.copyText) parts_.copyText(text);
        });
    if (window_) {
        m.onShowWindow = weakly([this] { bringStatusWindowForward(); });
        m.onClick = [this, alive = self_](std::optional<QRect> frame) {
            if (alive.lock() && window_) window_->toggle(frame);
        };
    }
    if (parts_.settingsWindow) m.onShowSettings = weakly([this] { showSettings(); });
    if (parts_.setupWindow) m.onShowSetup = weakly([this] { showSetup(); });
    m.onCheckForUpdates = weakly([this] { checkForUpdates(); });
    if (parts_.aboutWindow) m.onShowAbout = weakly([this] { showAbout(); });
    if (feedback_) m.onShowFeedback = weakly([this] { showFeedback(); });
    // Quitting needs no controller: the application is asked to terminate.
    m.onQuit = parts_.quit;
}

void AppController::wireStatusWindow() {
    if (!window_) return;
    auto& w = *window_;
    w.onToggle = weakly([this] { toggle(); });
    w.onTogglePause = weakly([this] { togglePause(); });
    w.onToggleAutoRecord = weakly([this] { toggleAutoRecord(); });
    w.onToggleLive = [](bool on) {
        // Off removes the key, so its default applies.
        Config::update(std::vector<std::string>{"live_transcription", "enabled"},
                       on ? std::optional<nlohmann::json>(true) : std::nullopt);
    };
    w.onOpenFolder = weakly([this] { openFolder(); });
    if (parts_.recordingsWindow) w.onShowRecordings = weakly([this] { showRecordings(); });
    w.onChooseImport = weakly([this] { chooseMediaToImport(); });
    w.onImportFiles = [this, alive = self_](const std::vector<Path>& files) {
        if (alive.lock()) importFiles(files);
    };
    w.onCancelImport = weakly([this] { cancelImport(); });
    // Where no tray shows the menu, the window has its own way there.
    if (parts_.settingsWindow) w.onShowSettings = weakly([this] { showSettings(); });
    if (parts_.aboutWindow) w.onShowAbout = weakly([this] { showAbout(); });
    w.onQuit = parts_.quit;
}

void AppController::wireAutoRecord() {
    auto& a = *autoRecord_;
    auto alive = self_;
    a.currentSession = [this, alive]() -> const AutoRecordedSession* { return alive.lock() ? session_.get() : nullptr; };
    a.startRecording = [this, alive](RecordingTrigger trigger, const MeetingContext& context) {
        return alive.lock() ? startSession(trigger, context) : false;
    };
    a.stopRecording = [this, alive](const std::string& reason) {
        if (alive.lock()) stopSession(reason);
    };
    a.offerRecording = [this, alive](const MeetingContext& context, Time until) {
        if (!alive.lock()) return;
        if (updates().bannerOnScreen()) updates().closeBannerOwingAnnouncement(0.15);
        if (recordOffer_) recordOffer_->show(context, until, now());
    };
    a.withdrawOffer = [this, alive] {
        if (alive.lock() && recordOffer_) recordOffer_->close();
    };
}

void AppController::wireSurfaces() {
    if (pill_) {
        pill_->onStop = weakly([this] {
            if (session_) toggle();
        });
        pill_->onExpand = weakly([this] { bringStatusWindowForward(); });
        pill_->onMark = weakly([this] { markMoment(); });
        pill_->onNotes = weakly([this] { toggleNotes(); });
    }
    if (notes_) {
        notes_->onMark = weakly([this] { markMoment(); });
        notes_->onHotkeyPress = weakly([this] { markMoment(); });
        notes_->onMarkKeyChange = weakly([this] {
            if (pill_) pill_->setMarkKey(notes_->markKey());
        });
    }
    if (recordOffer_) {
        recordOffer_->onAccept = weakly([this] { autoRecord_->acceptOffer(); });
        recordOffer_->onDecline = weakly([this] { autoRecord_->declineOffer(); });
    }
}

void AppController::observeRequests() {
    setupRequestObserver_ = SetupRequest::observe(weakly([this] { showSetup(); }));
    recordRequestObserver_ = RecordRequest::observe([this, alive = self_](RecordRequest::Action a) {
        if (!alive.lock()) return;
        lastStartFailure_.clear();
        switch (a) {
            case RecordRequest::Action::start: handleRecordRequest(RecordAction::start); break;
            case RecordRequest::Action::stop: handleRecordRequest(RecordAction::stop); break;
            case RecordRequest::Action::toggle: handleRecordRequest(RecordAction::toggle); break;
        }
    }, [this, alive = self_] { return alive.lock() && session_ != nullptr; },
       [this, alive = self_] { return alive.lock() ? lastStartFailure_ : std::string(); },
       [this, alive = self_](std::function<void()> answer) {
           if (alive.lock())
               answerOnceStarted(std::move(answer));
           else
               answer();
       });
    if (parts_.power) power_ = parts_.power();
    if (power_) {
        power_->onWillSleep = weakly([this] { systemWillSleep(); });
        power_->onDidWake = weakly([this] { systemDidWake(); });
    }
}

void AppController::answerOnceStarted(std::function<void()> answer) {
    if (!session_) {
        answer();
        return;
    }
    // The tracks are made once the disk answers; the capture runs
    // meanwhile, and once it has begun the start is done.
    session_->whenStarted(std::move(answer));
}

void AppController::handleRecordRequest(RecordAction action) {
    switch (action) {
        case RecordAction::start:
            if (!session_) toggle();
            break;
        case RecordAction::stop:
            if (session_) toggle();
            break;
        case RecordAction::toggle: toggle(); break;
    }
}

void AppController::systemWillSleep() {
    autoRecord_->noteSystemSleep();
    stopSession("system-sleep");
}

void AppController::systemDidWake() {
    if (phoneInboxStarted_) checkPhoneInbox();
}

void AppController::openNotification(const std::optional<Path>& session) {
    if (!session) {
        bringStatusWindowForward();
        return;
    }
    if (!parts_.recordingsWindow) {
        // No library window in this build: show the meeting's folder instead.
        if (parts_.activate) parts_.activate();
        if (parts_.openFolder) parts_.openFolder(*session);
        return;
    }
    showRecordings();
    if (auto* window = recordings(false)) {
        window->setWanted(*session);
        window->reload();
    }
}

// ----- Termination -------------------------------------------------------------

bool AppController::prepareForTermination(std::function<void()> completion) {
    if (!importRun_) return false;
    imports_.close();
    cancelImport();
    importRun_->completions.push_back(std::move(completion));
    return true;
}

std::optional<std::string> AppController::keepUnsavedNotes() {
    return notes_ ? notes_->keepForNextStart(quitTimeLeft()) : std::nullopt;
}

void AppController::finishForTermination() {
    if (dictation_) dictation_->finishForTermination();
    if (recordOffer_) recordOffer_->close();
    if (pill_) pill_->hide();
    if (importRun_) {
        importRun_->taskCancelled = true;
        if (mediaImport_) mediaImport_->cancel();
    }
    // The program ends once the stop's writes are done: whoever asks
    // meanwhile hears that the recording is being saved, not that no copy runs.
    if (session_ && !savingAnnouncement_) savingAnnouncement_ = std::make_unique<RecordRequest::SavingAnnouncement>();
    // The writes run off this thread: a frozen or hung disk holds the quit
    // no longer than its bound. What it has taken by the end is finished at
    // the next start; what the writers still hold then is lost, and the
    // quit's line says so.
    if (!quitStarted_) quitStarted_ = std::chrono::steady_clock::now();
    const bool recording = session_ != nullptr;
    const auto dir = recording ? session_->dir() : std::nullopt;
    // Marks made before the folder was there, before the notes' writer
    // takes no more.
    const size_t marksWaiting = handOverMarksAwaitingTheFolder();
    // The notes first: their writes begin now, beside the recording's, and
    // the quit's last step waits for them only as long as its bound allows.
    if (notes_) notes_->beginQuit();
    // Nothing waits for room on a full disk any more: the tracks take what
    // fits, and their records count the rest as lost.
    TrackWriter::programEnds();
    auto written = stopSession("app-quit");
    if (recording && written.wait_for(std::min(stopLimitAtQuit, quitTimeLeft())) != std::future_status::ready)
        say(quitStillWritingLine(dir, marksWaiting));
}

std::string AppController::quitStillWritingLine(const std::optional<Path>& dir, size_t marksWaiting) {
    const std::string taken = "what the disk has taken when Vesk ends is finished at the next start, and the audio it has not "
                              "taken by then is lost";
    if (dir) return "○ stopping (app-quit) · " + dir->string() + " — the disk is slow to take the recording: " + taken;
    std::string lost = "the whole recording is lost";
    if (marksWaiting > 0) lost += ", with its " + std::to_string(marksWaiting) + " mark(s)";
    return "○ stopping (app-quit) · its folder waits for the disk — the disk has not let the recording's folder be made: " +
           taken + "; if the folder is not made by then, " + lost;
}

std::chrono::milliseconds AppController::quitTimeLeft() const {
    if (!quitStarted_) return platform::finishProcessLimit;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *quitStarted_);
    return std::max(std::chrono::milliseconds(0), platform::finishProcessLimit - spent);
}

// ----- Texts ---------------------------------------------------------------------

std::string AppController::format(double seconds) {
    long long s = static_cast<long long>(std::trunc(seconds));
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return text;
}

std::string AppController::finishedLine(const std::optional<std::string>& title, double duration) {
    long long minutes = std::max<long long>(1, std::llround(duration / 60.0));
    std::string line;
    if (title) line = *title + " · ";
    line += std::to_string(minutes) + localised(" min", " мин") + " · " +
            localised("transcribing next", "дальше расшифровка");
    return line;
}

std::optional<std::string> AppController::transcriptionLine(const TranscriptionCoordinator::Status& status) {
    using Kind = TranscriptionCoordinator::Status::Kind;
    switch (status.kind) {
        case Kind::transcribing:
            if (status.queued > 0)
                return localised("transcribing " + status.session + " · " + std::to_string(status.queued) + " queued",
                                 "расшифровываю " + status.session + " · в очереди " + std::to_string(status.queued));
            return localised("transcribing " + status.session, "расшифровываю " + status.session);
        case Kind::failed:
            // In the words of the notice that told of the same run.
            return TranscriptionFailurePolicy::stateWords(status.outcome) + " · " + status.session;
        case Kind::idle: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> AppController::discardTail(const std::string& reason, const Config::AutoRecordSettings& settings) {
    if (reason == "call-ended") return settings.stopDelay;
    if (reason == "silence") return settings.silenceStop;
    if (reason == "calendar-event-ended") return 60.0;
    return std::nullopt;
}

}  // namespace scribwell
