#pragma once
// Takes every finished session folder, one at a time, through transcription:
// claim, engine, echo-free microphone copy, the engine's input road, clean-up
// of echoes and silent lines, speaker labels, the committed transcript, then
// names, summary, notification, on-stop hook and delivery. Failures go to
// the failure policy; the machine's faults wait uncounted.
//
// The object behaves as an actor: its state sits under one lock, and the
// queue is drained on a worker of its own, so callers never block on a
// session (except `transcribeNow` and `waitUntilIdle`, which are meant to).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Tasks.h"
#include "scribwell/core/Audio/OfflineEchoAudio.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/OwedArchive.h"
#include "scribwell/core/Transcription/SessionMeta.h"
#include "scribwell/core/Transcription/StopHook.h"
#include "scribwell/core/Transcription/TranscriptionFailurePolicy.h"

namespace scribwell {

class TranscriptionCoordinator {
public:
    struct Status {
        using Outcome = TranscriptionFailurePolicy::Outcome::Kind;
        enum class Kind { transcribing, failed, idle };
        Kind kind = Kind::idle;
        std::string session;  // `transcribing`, `failed`: the folder's name
        int queued = 0;       // `transcribing`: sessions still waiting behind it
        // `failed`: what became of that run (it waits, is tried again, or gave up).
        Outcome outcome = Outcome::deferred;
        static Status transcribing(std::string session, int queued) {
            return {Kind::transcribing, std::move(session), queued, Outcome::deferred};
        }
        static Status failed(std::string session, Outcome outcome) { return {Kind::failed, std::move(session), 0, outcome}; }
        static Status idle() { return {}; }
        bool operator==(const Status&) const = default;
    };
    // Called on the coordinator's worker: hand the work to the main thread.
    using StatusHandler = std::function<void(const Status&)>;

    // The folder already has its transcript and no new version was asked for.
    class AlreadyTranscribed : public std::runtime_error {
    public:
        AlreadyTranscribed() : std::runtime_error("already transcribed") {}
    };
    // No speech: retrying cannot help, and the audio stays for a manual retry.
    class EmptyTranscript : public std::runtime_error, public TranscriptionFailure {
    public:
        EmptyTranscript() : std::runtime_error("No speech was recognized; audio kept for a manual retry.") {}
        bool isPermanent() const override { return true; }
        bool isEnvironmental() const override { return false; }
    };

    // What the disk could not take waits for room: the stop's record (in
    // the manifest), or frames beside a track. Nothing reads the session
    // until they are in. The machine's fault, never counted.
    class RoomWaiting : public std::runtime_error, public TranscriptionFailure {
    public:
        explicit RoomWaiting(const std::string& subject = "the stop's record or the last frames of a track")
            : std::runtime_error(subject + " wait for room on the disk"), subject_(subject) {}
        // What waits: "the stop's record or the last frames of a track".
        const std::string& subject() const { return subject_; }
        bool isPermanent() const override { return false; }
        bool isEnvironmental() const override { return true; }

    private:
        std::string subject_;
    };

    // The record key that says a session's archive is owed: set before the
    // archive begins, gone once it is written (or has failed for good, its
    // tracks broken). A start finds the archives an ended process left owed,
    // or that failed for now, and makes them.
    static constexpr const char* archiveKey = OwedArchive::key;

    // What follows a saved transcript besides the notification and the hook:
    // names and summary (awaited) and delivery (started, not awaited).
    struct Handover {
        // Takes the meeting the run judged, wherever its folder is by then.
        std::function<void(const OurMeeting&)> finish;
        std::function<void(const OurMeeting&)> deliver;
        static Handover standard();
    };

    struct Options {
        // A fixed engine for every session (none: the configured one).
        std::shared_ptr<TranscriptionEngine> engine;
        StopHook::Command onStop = StopHook::configuredCommand;
        OfflineEchoAudio::CancellerFactory echoCanceller = defaultEchoCanceller;
        ProcessingReport* report = nullptr;  // none: the shared report
        // How engines are found (the live environment unless a caller knows better).
        std::optional<EngineResolver::Environment> environment;
        Handover handover = Handover::standard();
        // How often a meeting waiting for room on the disk (its stop's
        // record, frames held beside a track, its archive) tries again;
        // once there is room it goes on by itself. An archive that failed
        // for now is tried again after as long.
        std::chrono::milliseconds roomRetry{30000};
    };

    TranscriptionCoordinator();
    explicit TranscriptionCoordinator(Options options);
    // Stops the session in progress (its engine call is cancelled), leaves
    // the queue for the next start, and waits for started deliveries.
    ~TranscriptionCoordinator();
    TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
    TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

    void setStatusHandler(StatusHandler handler);

    // ----- The queue --------------------------------------------------------
    void enqueue(const std::filesystem::path& session);
    void resumePending(const std::filesystem::path& root);
    // The on-device `engine`'s model is in place now and has passed its
    // check: every meeting of `root` whose last run waited for it (it could
    // not be fetched, or a file in its place was refused) is queued again
    // at once. A run that gave up waits for Re-transcribe.
    void resumeWaitingForModel(const std::filesystem::path& root, const std::string& engine);
    // The file in place of the on-device `engine`'s model is incomplete and
    // nobody writes to it: every meeting of `root` whose last run found it
    // still being written is tried again, so that it tells why it waits as
    // the file stands now.
    void retryWaitingForModelFile(const std::filesystem::path& root, const std::string& engine);
    // Returns once no drain runs.
    void waitUntilIdle();
    // The same, giving up after `limit`; true when no drain runs.
    bool waitUntilIdleFor(std::chrono::milliseconds limit);
    // Transcribes one folder at once, outside the queue, on the caller's thread.
    void transcribeNow(const std::filesystem::path& session);

    static std::vector<std::filesystem::path> pendingSessions(const std::filesystem::path& root);
    static std::vector<ProcessingProgress::Step> plan(const TranscriptionEngine& engine, const SessionMeta& meta);
    // Two folder paths name the same session when their resolved forms are equal.
    static bool sameSession(const std::filesystem::path& a, const std::filesystem::path& b);

    // ----- One session ------------------------------------------------------
    // `judged` gets the meeting found under `session`'s name as the run
    // began: every act of the run and of its failure takes that one,
    // wherever its folder goes meanwhile.
    void transcribeAndAnnounce(const std::filesystem::path& session, std::optional<OurMeeting>& judged);
    // Claims the meeting, transcribes it, and commits, archives and
    // releases it, all through the folder judged.
    std::shared_ptr<TranscriptionEngine> transcribe(const OurMeeting& meeting,
                                                    std::shared_ptr<TranscriptionEngine> engine);
    std::optional<OfflineEchoAudio::Result> cancelEcho(const OurMeeting& meeting,
                                                       const SessionMeta::Track& mic,
                                                       const SessionMeta::Track& system);
    // The road of `enqueue` while transcription is off: the meeting's
    // tracks archived and its hook fired, or, when that can't be done now,
    // its log says why. With `untakenOnly`, a meeting another road took
    // meanwhile (another copy archived it) is left as it is.
    void archiveRecordingOnly(const std::filesystem::path& session, bool untakenOnly = false);
    // Makes an archive the record says is owed (an earlier run ended during
    // it, or the disk had no room), as "keep_audio" now asks: archived, or
    // the audio discarded.
    void archiveOwed(const std::filesystem::path& session);
    // The session folders of `root` whose record says their archive is owed.
    static std::vector<std::filesystem::path> archivesOwed(const std::filesystem::path& root);
    // The meetings of `root` whose stop or recovery marked their archive
    // owed (transcription was off) and that no road has taken yet (no
    // transcript, no archive, no hook): a quit ended the program before
    // their archive began. While transcription is off, they are archived as
    // a stopped meeting is.
    static std::vector<std::filesystem::path> untakenToArchive(const std::filesystem::path& root);

    // How often one run of the program tries an archive that failed for
    // another reason than its tracks (a helper killed, the disk): after
    // that, the archive stays owed for the next start.
    static constexpr int archiveTries = 3;

    std::shared_ptr<TranscriptionEngine> current() const;

    static std::unique_ptr<EchoCanceller> defaultEchoCanceller();

    // The pipeline's services for post-processing's sweep and its requests
    // to transcribe again (fire an owed hook, remove scratch with derived
    // audio); the application installs them once at start-up.
    static PostProcessor::PipelineHooks postProcessingHooks();

private:
    // Queues again every meeting of `root` whose last run's trouble `waits`
    // names, noting `logLine` in its log.
    void requeueWaiting(const std::filesystem::path& root, const std::function<bool(const TranscriptionTrouble&)>& waits,
                        const std::string& logLine);
    // Keeps `session` until what waits for room (`what`, for its log) is
    // in, then queues it again, or makes its owed archive.
    void waitForRoom(const std::filesystem::path& session, const std::string& what,
                     const std::optional<OurMeeting>& judged = std::nullopt);
    // Looks at `session` again a while later: it goes on once what it waits
    // for is there (its frames, its record, room for its owed archive).
    void lookAgainLater(const std::filesystem::path& session);
    // What follows an archive's run, the session's claim released: one that
    // waits for room waits, one that failed for now is tried again.
    void archiveEnded(const OurMeeting& meeting, TrackCompressor::Result result);
    void watchForRoom(std::stop_token token);
    // The meeting under `session`'s name now, judged once, with its stop's
    // record written and its held frames folded in through the folder
    // judged. Throws RoomWaiting while either waits for room (`judged` has
    // the meeting once it is judged), SessionClaim::ClaimError (notOurs)
    // when no meeting of ours stands there.
    static OurMeeting judgedWhole(const std::filesystem::path& session, HeldFrames::Chance chance,
                                  std::optional<OurMeeting>& judged);
    void requeueHeldBackLocked();
    // Tells both views of the queue, the processing report (the status
    // window's line) and the status handler (the tray's line), the session
    // being worked on and how many wait behind it: one count, read as it is
    // told, so that the last word either view gets is the queue as it stands.
    void tellQueue();
    void addLocked(const std::filesystem::path& session);
    bool isQueuedLocked(const std::filesystem::path& session) const;
    void drainIfIdleLocked();
    void drain();
    // A run of the drain that failed with `error`: logged, counted by the
    // failure policy and told as the last failure; held back when the
    // policy defers it.
    // `judged` is the meeting the run judged: the failure is recorded there.
    void failed(std::exception_ptr error, const std::filesystem::path& session, const std::optional<OurMeeting>& judged,
                const std::string& name);
    void setCurrent(std::shared_ptr<TranscriptionEngine> engine);

    Options options_;
    ProcessingReport& report_;
    EngineResolver engines_;
    std::stop_source stop_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::filesystem::path> queue_;
    std::vector<std::filesystem::path> heldBack_;
    bool draining_ = false;
    bool environmentalFailureNoted_ = false;
    std::optional<std::string> lastFailure_;
    TranscriptionFailurePolicy::Outcome::Kind lastOutcome_ = TranscriptionFailurePolicy::Outcome::Kind::deferred;
    StatusHandler statusHandler_;
    // The session the drain works on (none between sessions).
    std::optional<std::filesystem::path> working_;
    // The model the session being worked on may have waited for came while
    // it ran: put off, it goes again at once instead of being held back.
    bool modelCameDuringRun_ = false;
    // Held while the views are told what the queue is, so that they hear in
    // order; and what they were told last.
    std::mutex telling_;
    std::optional<Status> told_;
    std::shared_ptr<TranscriptionEngine> current_;
    // Deliveries run on their own threads; a finished one is joined when the next one starts.
    struct Delivery {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::vector<Delivery> deliveries_;
    // Meetings whose frames wait for room, or whose archive is tried again,
    // and the thread that looks at them again (started with the first).
    std::vector<std::filesystem::path> waitingForRoom_;
    // Failed tries of each archive in this run, by resolved folder path.
    std::map<std::string, int> archiveFailures_;
    std::condition_variable_any roomWait_;
    std::jthread roomWatch_;

    // Last, so that they stop before anything their jobs use goes away.
    std::unique_ptr<platform::SerialExecutor> archiver_;
    std::unique_ptr<platform::SerialExecutor> worker_;
};

}  // namespace scribwell
