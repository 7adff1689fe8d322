#pragma once
// The one object of the tray application that owns every long-lived service
// and window and wires them together: the recording in progress and the road
// of each recording (start, pause, stop, the hand-over to transcription),
// automatic recording, the transcription queue and the post-processing
// sweeps, imports and the phone inbox, settings changes, sleep and wake, and
// orderly termination.
//
// Created once on the main thread after the recordings root exists; every
// operation runs on the main thread. Work that waits (transcription, live
// transcription, imports, sweeps) runs on workers of its own and comes back to
// the main thread before it touches the controller, and only while the
// controller still exists.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scribwell/app/App/AppParts.h"
#include "scribwell/commandline/RunningCopy/RecordRequest.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Import/ImportQueue.h"
#include "scribwell/core/Recording/MeetingContext.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/windows/Surfaces/MediaImportService.h"
#include "scribwell/windows/Surfaces/MenuBarSurface.h"
#include "scribwell/windows/Surfaces/RecordingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SettingsChange.h"

class QTimer;

namespace platform {
class DistributedObservation;
class SerialExecutor;
}  // namespace platform

namespace scribwell {

class AudioProcessSampler;
class AutoRecordController;
class CalendarReader;
class CalendarWatcher;
class MicWatch;
class SweepScheduler;
struct LiveTranscriptSnapshot;

class AppController {
public:
    using Path = std::filesystem::path;
    using Time = std::chrono::system_clock::time_point;
    enum class RecordAction { start, stop, toggle };

    // `followsConfiguredRoot`: the root did not come from `--out`, so later
    // changes of "recordings_dir" are followed. `autoRecord`: one to use
    // instead of building it from the configuration.
    AppController(Path root, bool followsConfiguredRoot, AppParts parts);
    AppController(Path root, bool followsConfiguredRoot, AppParts parts,
                  std::unique_ptr<AutoRecordController> autoRecord);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Set by the start-up after construction: called with true while setup
    // has never been completed.
    std::function<void(bool)> onSetupAvailable;

    // ----- The recording road ----------------------------------------------
    void toggle();
    MeetingContext currentContext();
    // True when a recording runs afterwards (also when one ran already).
    bool startSession(RecordingTrigger trigger, const MeetingContext& context);
    // Returns without waiting for the disk; the future is ready once the
    // stop's writes are done (see RecordingSession::stop), at once when
    // nothing was recording.
    std::shared_future<bool> stopSession(const std::string& reason);
    void togglePause();
    void toggleAutoRecord();
    void markMoment();
    void toggleNotes();
    // A record request of the command line: start only when idle, stop only
    // while recording, toggle always.
    void handleRecordRequest(RecordAction action);
    // Calls `answer` once the recording just started has settled: its
    // microphone's capture has begun (or its tracks are made), or it fell
    // through. A disk that does not answer holds the tracks, never the
    // capture or the answer; speakers slow to deliver hold only their track.
    void answerOnceStarted(std::function<void()> answer);
    void catchUp();

    // ----- Windows -----------------------------------------------------------
    void toggleWindow(bool alreadyActive);
    void bringStatusWindowForward();
    void showSetup();
    void showFeedback();
    void showSettings();
    void showAbout();
    void checkForUpdates();
    void openFolder();
    void showRecordings();
    void showRecordingsSection(RecordingsWindowSurface::Section section);

    // ----- Automatic features, timers and settings -------------------------
    // The watchers that follow what the user does (the models folder, the
    // transcription queue), from the first window on.
    void startWatchers();
    void startAutomaticFeatures(bool requestCalendarAccess);
    void tick();
    void take(const SettingsChange& change);
    void afterChange();
    void showConfigProblems();
    void reloadDictation();
    void applyIconPreferences();
    void showTranscription(const TranscriptionCoordinator::Status& status);
    // An on-device engine's model has become ready (or a file put in its
    // place was refused): the meetings that waited for it go on at once, and
    // no view keeps saying they wait. A file in its place found incomplete:
    // the meetings that found it still being written say so now.
    void modelJudged(const std::string& engine, AppParts::ModelJudgement judgement);

    // ----- Sleep and wake ----------------------------------------------------
    void systemWillSleep();
    void systemDidWake();

    // ----- Imports, phone inbox and root adoption ----------------------------
    void chooseMediaToImport();
    void importFiles(const std::vector<Path>& files);
    void cancelImport();
    void checkPhoneInbox();
    void adoptPendingRoot();
    // Finishes the recordings a crash left in the root, off the window
    // thread: a disk that does not answer holds the pass, never the window.
    // A folder another program keeps locked is waited for at most
    // `lockWait`, said once, and tried again every few seconds until it is
    // finished. `then` hears on the window thread whether a recording was
    // finished. A pass asked for while one runs follows it.
    void recoverInterrupted(std::chrono::milliseconds lockWait, std::function<void(bool)> then = {});
    void recoveryPassed(const Path& root, const std::vector<Path>& deferred);

    // ----- Termination ---------------------------------------------------------
    // True when quitting must wait for an import to wind down; `completion`
    // then runs once, on the main thread, when it has.
    bool prepareForTermination(std::function<void()> completion);
    void finishForTermination();
    // How long a quit waits for a recording's stop to reach the disk; the
    // rest of its bound (platform::finishProcessLimit, from the first
    // finishForTermination on) is left for the work that ends with the
    // process. A stop still writing then goes on while the process lasts;
    // the next start finishes the recording from what reached the disk.
    static constexpr std::chrono::milliseconds stopLimitAtQuit{6000};
    // The quit's line when the recording's writes outlast that wait: what
    // the end of the program keeps and what it loses. `dir`: the folder, when
    // it was made; `marksWaiting`: marks that wait for it to be made.
    static std::string quitStillWritingLine(const std::optional<std::filesystem::path>& dir, size_t marksWaiting);
    // What is left of the quit's bound: all of it before a quit began.
    std::chrono::milliseconds quitTimeLeft() const;
    // The last step of a quit: waits for the notes' writes at most what is
    // left of the quit's bound; notes and marks they have not written by
    // then are kept for the next start. A line saying so, or nothing.
    std::optional<std::string> keepUnsavedNotes();
    // The end of the process's use of the sound server, once every
    // controller has gone with its recorders and windows with their
    // players, and before anything static goes: the program's own
    // connection, the only one the process holds, ends. Window thread,
    // while the application object lives.
    static void endSoundServerUse();

    // ----- What others read -------------------------------------------------
    const Path& root() const { return root_; }
    RecordingSession* session() const { return session_.get(); }
    // Seconds the current recording has run, or none when idle.
    std::optional<double> recordingElapsed() const;
    bool automaticFeaturesStarted() const { return automaticFeaturesStarted_; }
    const ImportQueue<ImportRequest>& imports() const { return imports_; }
    bool importRunning() const { return importRun_ != nullptr; }
    AutoRecordController& autoRecord() { return *autoRecord_; }
    TranscriptionCoordinator& transcription() { return *transcription_; }
    SweepScheduler& sweeps() { return *sweeps_; }
    MenuBarSurface& menuBar() { return *menuBar_; }
    bool holdsRecordingActivity() const;

    // ----- Texts -----------------------------------------------------------------
    // "m:ss" below an hour, "h:mm:ss" from an hour on.
    static std::string format(double seconds);
    static std::string finishedLine(const std::optional<std::string>& title, double duration);
    static std::optional<std::string> transcriptionLine(const TranscriptionCoordinator::Status& status);
    // The tail the discard rule takes off an automatic recording stopped for
    // `reason`, or none when such a stop is never discarded.
    static std::optional<double> discardTail(const std::string& reason, const Config::AutoRecordSettings& settings);

private:
    // The one import run that drains the queue, batch by batch.
    struct ImportRun {
        std::shared_ptr<MediaImportService> service;
        TranscriptionCoordinator* transcription = nullptr;
        MediaImportResult totals;
        bool cancelledMark = false;  // a batch came back cancelled
        bool taskCancelled = false;  // the run itself was cancelled
        std::vector<std::function<void()>> completions;
    };

    void build();
    void wireMenuBar();
    void wireStatusWindow();
    void wireAutoRecord();
    void wireSurfaces();
    void observeRequests();
    void showSetupAvailability();
    void showAutoRecordState();
    void present(SurfaceState state, const std::optional<std::string>& elapsed);
    void collapseToPill();
    void expandFromPill();
    void refreshRecordingsWindow();
    void recordingFellThrough(const std::exception& failure, RecordingSession* of);
    void reportStartFailure(const std::string& description);
    void rewireLive(bool on);
    void liveSnapshot(const LiveTranscriptSnapshot& snapshot);
    void requestSweep();
    void replaceMediaImport();
    void startImportRun();
    void continueImportRun();
    void endImportRun();
    void showImport(const MediaImportUpdate& update);
    void startPhoneInbox();
    void phoneInboxPassed(PhoneInboxReport report);
    void openNotification(const std::optional<Path>& session);

    UpdatesService& updates();
    RecordingsWindowSurface* recordings(bool build);
    SetupWindowSurface* setupWindow();
    bool isRecordingCheck() const;
    // Whether the program has a way back on screen: its tray icon on a
    // desktop that shows one, or its taskbar entry.
    bool inReach() const;
    // At start: no tray on this desktop is said once, and the status window
    // stays up; with neither a tray icon nor a taskbar entry, that is said.
    void sayWhereVeskIs();
    // Said when the icon switches leave the program with nothing on screen.
    void sayOutOfSight();
    // The notices of the icons replace each other.
    static constexpr const char* iconsNotice = "scribwell.icons";
    void say(const std::string& line) const;
    void notify(const std::string& title, const std::string& body, const std::optional<Path>& opening,
                const std::optional<std::string>& replacing, bool brief) const;
    Time now() const;
    // Runs `fn` on the main thread later, only while this controller exists.
    void post(std::function<void()> fn) const;
    std::function<void()> weakly(std::function<void()> fn) const;

    AppParts parts_;
    // Callbacks and workers hold the controller through `self_`: expired once
    // the controller is going. `self_` itself never changes, so any thread may read it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> self_ = alive_;

    Path root_;
    bool followsConfiguredRoot_;
    std::optional<Path> pendingRoot_;
    // The root as the sweep worker reads it.
    mutable std::mutex sweepRootMutex_;
    Path sweepRoot_;

    std::unique_ptr<MenuBarSurface> menuBar_;
    std::unique_ptr<StatusWindowSurface> window_;
    std::unique_ptr<RecordOfferSurface> recordOffer_;
    std::unique_ptr<RecordingPillSurface> pill_;
    std::unique_ptr<MeetingNotesService> notes_;
    bool windowBeforePill_ = false;
    // The tray icon as the configuration wants it, and whether the status
    // window keeps an entry in the taskbar.
    bool trayWanted_ = true;
    bool inTaskbar_ = false;
    std::unique_ptr<SettingsWindowSurface> settings_;
    std::unique_ptr<DictationService> dictation_;
    std::unique_ptr<AboutWindowSurface> aboutWindow_;
    std::unique_ptr<FeedbackService> feedback_;
    std::unique_ptr<SetupWindowSurface> setupWindow_;
    std::unique_ptr<UpdatesService> updates_;
    std::unique_ptr<TranscriptionCoordinator> transcription_;
    std::unique_ptr<LiveTranscriptionService> liveTranscription_;
    std::shared_ptr<MediaImportService> mediaImport_;
    std::shared_ptr<CalendarWatcher> calendar_;
    // The calendar as the window thread asks it: read on a worker.
    std::shared_ptr<CalendarReader> calendarReader_;
    std::unique_ptr<AudioProcessSampler> sampler_;
    std::unique_ptr<MicWatch> micWatch_;
    std::unique_ptr<AutoRecordController> autoRecord_;
    std::unique_ptr<RecordingSession> session_;
    // What waits for the recording's folder, which its writer makes off this
    // thread: marks made before it is there, and the notes panel asked for
    // meanwhile. Kept by the folder's arrival when the recording ends first.
    struct AwaitingFolder {
        std::vector<int64_t> marks;
        bool notes = false;
        // The recording was discarded: nothing goes into its folder.
        bool dropped = false;
    };
    std::shared_ptr<AwaitingFolder> awaitingFolder_;
    void folderArrived(const std::filesystem::path& dir, uint64_t serial, AwaitingFolder& awaiting);
    // As the recording ends: the marks still waiting for its folder go to
    // the notes' writer when the folder is there, and otherwise to the
    // recording's own writer, which writes them into the folder once it has
    // made it, before the stop's record: they then share the recording's
    // fate whatever this thread does meanwhile (a quit ends its loop). How
    // many went to the recording's writer.
    size_t handOverMarksAwaitingTheFolder();
    void toggleNotesOn(const std::filesystem::path& dir);
    // Why the last start of a recording failed, for a request that asked for it.
    std::string lastStartFailure_;
    std::unique_ptr<QTimer> ticker_;
    bool recordingsBuilt_ = false;
    // The session being transcribed, for the recordings window.
    std::optional<std::string> transcribing_;
    // The transcription's line as last told, and the word that a recording
    // waits for room on the disk (its audio in memory) while one does: the
    // status window and the menu show both.
    std::optional<std::string> transcriptionShown_;
    std::optional<std::string> roomWait_;
    std::optional<std::string> statusLine() const;
    void showRoomWait();
    std::unique_ptr<RecordingsWindowSurface> recordings_;
    std::unique_ptr<platform::NetworkMonitor> network_;
    std::unique_ptr<AppParts::Lifetime> modelWatch_;
    // The failed run the status window tells of, as it was read.
    std::optional<TranscriptionTrouble> shownTrouble_;
    std::unique_ptr<AppParts::Lifetime> settingsApplier_;
    std::unique_ptr<AppParts::Lifetime> configDiskWatch_;
    bool configWasUnreadable_ = false;
    // The language-model settings as last seen: a change (a back-end chosen)
    // brings a sweep, which writes the summaries and names that waited.
    std::string languageModelSettings_ = languageModelSettingsNow();
    static std::string languageModelSettingsNow();
    std::unique_ptr<platform::DistributedObservation> recordRequestObserver_, setupRequestObserver_;
    // Said once the recording is being saved on the way out, until the end.
    std::unique_ptr<RecordRequest::SavingAnnouncement> savingAnnouncement_;
    std::unique_ptr<platform::SystemPower> power_;
    std::unique_ptr<AppParts::Lifetime> recordingActivity_;
    // Counts recordings, so that late callbacks of an earlier one are known.
    uint64_t sessionSerial_ = 0;
    bool automaticFeaturesStarted_ = false;
    std::optional<std::chrono::steady_clock::time_point> quitStarted_;
    std::shared_ptr<ImportRun> importRun_;
    ImportQueue<ImportRequest> imports_;
    std::shared_ptr<PhoneInboxService> phoneInbox_;
    std::unique_ptr<QTimer> phoneInboxTimer_;
    // Tries again the interrupted recordings that were locked; the ones already said.
    std::unique_ptr<QTimer> recoveryRetry_;
    std::set<Path> recoveryDeferred_;
    // A recovery pass runs; the one asked for meanwhile, and who hears of it.
    bool recovering_ = false;
    std::optional<std::chrono::milliseconds> recoverAgain_;
    std::vector<std::function<void(bool)>> recoverAgainThen_;
    bool phoneInboxStarted_ = false;
    bool phoneInboxPassRunning_ = false;
    bool lastMicLive_ = false, lastSystemLive_ = false;

    // Declared last so that they go first: their queued work still finds
    // everything above.
    std::unique_ptr<SweepScheduler> sweeps_;
    std::unique_ptr<platform::SerialExecutor> importWork_;
    std::unique_ptr<platform::SerialExecutor> inboxWork_;
    std::unique_ptr<platform::SerialExecutor> tasks_;
};

}  // namespace scribwell
