/*
 * Takes recorded meetings from a queue and transcribes them one after another on the worker
 * executor, while owed archives are made on a second one and a watcher thread brings back folders
 * that had no disk room. A run judges its folder once, claims it, picks an engine, commits the
 * transcript, marks what is still owed in the record, archives or discards the tracks, and then
 * hands the meeting on to summary, stop hook and delivery. mutex_ guards the queue and the other
 * shared lists; telling_ keeps the status handler and the progress report in step and is locked
 * before mutex_ where both are needed.
 */
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/env/Environment.h"
#include "platform/fs/Existence.h"
#include "scribwell/core/Audio/EchoCanceller.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Transcription/PackageLog.h"
#include "scribwell/core/Transcription/TrackArchiver.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Recording/RecordingFinisher.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Sessions/TranscriptionLogLines.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/EchoFilter.h"
#include "scribwell/core/Transcription/MultichannelSpeakerLabels.h"
#include "scribwell/core/Transcription/TranscriptionFailurePolicy.h"
#include "scribwell/core/Transcription/TranscriptionInputs.h"
#include "scribwell/core/Transcription/TranscriptionScratch.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Step = scribwell::ProcessingProgress::Step;

namespace scribwell {

namespace {

std::string folderName(const fs::path& session) {
    auto name = session.filename();
    // A path ending in "/" has an empty last part: "/m/standup/" takes its name from the parent
    // path, "/m/standup".
    if (name.empty()) name = session.parent_path().filename();
    return name.string();
}

// "2026-12-13T14:08:06.123Z"
std::string createdAtNow() {
    // Cut to milliseconds first, so that taking off the whole seconds leaves 0 to 999, which fits
    // the three digits printed after the point.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
    const auto millis = (now - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::optional<std::string> titleOf(const fs::path& session) {
    auto record = SessionState::record(session);
    if (!record) return std::nullopt;
    // The record's own title wins over the calendar's. One that is not a string is passed over, so
    // the calendar's title can still be used.
    if (auto t = record->find("title"); t != record->end() && t->is_string()) return t->get<std::string>();
    if (auto c = record->find("calendar"); c != record->end() && c->is_object())
        if (auto t = c->find("title"); t != c->end() && t->is_string()) return t->get<std::string>();
    return std::nullopt;
}

std::string unreadableConfigLine(const std::string& reason) {
    return "config.json can't be read (" + reason + ") — transcription and summaries wait until it can";
}

// No copy of a setting is kept here, so two calls within one run may answer differently if the
// configuration changed in between. Code that must act on one answer stores it, as transcribe()
// does with keepAudio.
bool configFlag(Config::Key key) { return Config::flag(key, Config::load()); }

// A folder's path resolved, without a trailing "/": equal for one folder
// however it is named.
std::string resolvedText(const fs::path& p) {
    std::error_code ec;
    // Links are followed in the part of the path that exists and the rest is tidied as text, so a
    // folder that has gone can still be compared by name.
    auto r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) r = p.lexically_normal();
    auto text = r.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Whether the archive is still owed after a run that ended so.
bool staysOwed(TrackCompressor::Result result) {
    // The callers take the mark out of the record when this is false. Left in place, it is what
    // lets archivesOwed() find the meeting at a later start.
    return result == TrackCompressor::Result::waitsForRoom || result == TrackCompressor::Result::failedForNow;
}

// Held by another program that is running now: its own to finish.
bool heldByALiveCopy(const fs::path& dir) {
    // A claim whose holder has died does not count, so a folder left behind by a crash can be
    // picked up again.
    const auto claim = SessionClaim::state(dir);
    return claim.kind == SessionClaim::State::Kind::held && SessionClaim::holderIsAlive(claim.holder);
}

// Marked owed by its stop or recovery, and taken by no road since.
bool untaken(const fs::path& dir) {
    const auto record = SessionState::record(dir);
    return record && OwedArchive::untaken(*record, platform::pathExists(dir / Transcript::jsonFileName));
}

// The same for the folder a claim judged.
bool untaken(const platform::OpenFolder& folder) {
    // archiveRecordingOnly() asks this once it holds the claim; the look by path was made earlier,
    // and another copy may have taken the archive since.
    const auto record = SessionState::record(folder);
    return record && OwedArchive::untaken(*record, bool(folder.targetStatusOf(Transcript::jsonFileName)));
}

// A line for the log of the meeting a run judged; before any run judged
// it (a note of the queue's), of the meeting standing under its name now,
// and of nobody when that is no meeting of ours.
void note(const std::string& line, const fs::path& session, const std::optional<OurMeeting>& judged = std::nullopt) {
    if (judged) {
        appendSessionLog(line, *judged);
    } else if (const auto meeting = OurMeeting::judge(session)) {
        appendSessionLog(line, *meeting);
    }
}

}  // namespace

// ----- Construction ------------------------------------------------------------

TranscriptionCoordinator::Handover TranscriptionCoordinator::Handover::standard() {
    Handover handover;
    // The policy is read inside the callback, when a meeting is handed over, so a change of
    // settings reaches the next meeting without a new Handover. The delivery settings below work
    // the same way.
    handover.finish = [](const OurMeeting& meeting) { PostProcessor::finish(meeting, PostProcessor::Policy::configured()); };
    handover.deliver = [](const OurMeeting& meeting) { MeetingDelivery::deliverIfDue(meeting, MeetingDelivery::Settings::configured()); };
    return handover;
}

std::unique_ptr<EchoCanceller> TranscriptionCoordinator::defaultEchoCanceller() { return EchoCanceller::makeDefault(); }

PostProcessor::PipelineHooks TranscriptionCoordinator::postProcessingHooks() {
    PostProcessor::PipelineHooks hooks;
    // Fires with the default command, the one in the configuration, and not with the onStop a
    // coordinator may have been given in its options.
    hooks.fireStopHookIfOwed = [](const OurMeeting& meeting) { return StopHook::fireIfOwed(meeting); };
    hooks.removeTranscriptionScratch = [](const platform::OpenFolder& folder) { TranscriptionScratch::remove(folder, true); };
    hooks.configuredEngine = [](const platform::OpenFolder& folder) { return EngineResolver::configuredEngine(folder); };
    return hooks;
}

TranscriptionCoordinator::TranscriptionCoordinator() : TranscriptionCoordinator(Options{}) {}

// The options are moved into options_ first and the other initialisers read them from there.
// Members are built in the order the class declares them, so options_ has to stay declared ahead
// of report_ and engines_.
TranscriptionCoordinator::TranscriptionCoordinator(Options options)
    : options_(std::move(options)),
      report_(options_.report ? *options_.report : ProcessingReport::shared()),
      engines_(options_.environment ? *options_.environment : EngineResolver::Environment::live(), options_.engine),
      archiver_(std::make_unique<platform::SerialExecutor>("transcription archive")),
      worker_(std::make_unique<platform::SerialExecutor>("transcription")) {
    PackageLog::routeToSessions();
}

TranscriptionCoordinator::~TranscriptionCoordinator() {
    // The stop comes before the watcher is taken out: lookAgainLater() tests it under mutex_, so
    // once roomWatch_ has been moved away no new watcher can be started in its place.
    stop_.request_stop();
    std::jthread roomWatch;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but joined after it: the watcher locks mutex_ in its loop, and
        // joining it with the lock held would deadlock.
        roomWatch = std::move(roomWatch_);
    }
    roomWatch = {};  // stops and joins: it queues work on the workers below
    worker_.reset();
    archiver_.reset();
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        // A run on the worker adds to this list, so it is taken after the worker is gone. The
        // deliveries are then joined without mutex_ held.
        deliveries.swap(deliveries_);
    }
    deliveries.clear();  // joins
}

void TranscriptionCoordinator::setStatusHandler(StatusHandler handler) {
    std::lock_guard lock(mutex_);
    statusHandler_ = std::move(handler);
}

std::shared_ptr<TranscriptionEngine> TranscriptionCoordinator::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void TranscriptionCoordinator::setCurrent(std::shared_ptr<TranscriptionEngine> engine) {
    std::lock_guard lock(mutex_);
    current_ = std::move(engine);
}

// ----- The queue ------------------------------------------------------------------

bool TranscriptionCoordinator::sameSession(const fs::path& a, const fs::path& b) {
    return resolvedText(a) == resolvedText(b);
}

// The caller holds mutex_, as for the other helpers whose names end in "Locked".
bool TranscriptionCoordinator::isQueuedLocked(const fs::path& session) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const fs::path& q) { return sameSession(q, session); });
}

// The session being worked on has already left the queue, so it can be added again. Its second run
// then ends early on the transcript it finds, unless a new version has been requested.
void TranscriptionCoordinator::addLocked(const fs::path& session) {
    if (isQueuedLocked(session)) return;
    queue_.push_back(session);
}

void TranscriptionCoordinator::tellQueue() {
    // Held from reading the queue to the last call, so drain() cannot start or end a session in
    // between and have the two views told in the wrong order.
    std::lock_guard telling(telling_);
    std::optional<fs::path> working;
    int waiting = 0;
    StatusHandler handler;
    {
        std::lock_guard lock(mutex_);
        working = working_;
        waiting = static_cast<int>(queue_.size());
        handler = statusHandler_;
    }
    // Between sessions the next one's start tells it.
    if (!working) return;
    const Status status = Status::transcribing(folderName(*working), waiting);
    // Two sessions added at nearly the same moment may both bring a caller here after the count is
    // already 2; the second one finds nothing new to tell.
    if (told_ == status) return;
    told_ = status;
    report_.queued(waiting);
    // Called after mutex_ is released: a handler that came back into a method locking it would
    // otherwise wait for itself.
    if (handler) handler(status);
}

// heldBack_ keeps the sessions put off by trouble outside the recording. They return when no drain
// is running; put back during one, they would meet the same trouble again in the same pass.
void TranscriptionCoordinator::requeueHeldBackLocked() {
    if (draining_) return;
    auto held = std::move(heldBack_);
    // A moved-from vector may hold anything valid, so it is emptied explicitly before it is filled
    // again.
    heldBack_.clear();
    for (auto& session : held)
        if (!isQueuedLocked(session)) queue_.push_back(std::move(session));
}

// draining_ is set here, under the caller's lock, and not at the start of drain(): a second caller
// arriving before the worker gets going would otherwise post a second drain. A new pass also
// forgets the last failure and may notify the user once more.
void TranscriptionCoordinator::drainIfIdleLocked() {
    if (draining_ || queue_.empty() || stop_.stop_requested()) return;
    draining_ = true;
    lastFailure_.reset();
    environmentalFailureNoted_ = false;
    worker_->post([this] { drain(); });
}

// Parks a session that has already left the queue. It is not counted as a failure, and
// watchForRoom() sends it on once its folder can be finished.
void TranscriptionCoordinator::waitForRoom(const fs::path& session, const std::string& what,
                                           const std::optional<OurMeeting>& judged) {
    note("waiting for room on the disk for " + what + " — the meeting goes on once there is room", session, judged);
    lookAgainLater(session);
}

void TranscriptionCoordinator::lookAgainLater(const fs::path& session) {
    std::lock_guard lock(mutex_);
    if (std::none_of(waitingForRoom_.begin(), waitingForRoom_.end(), [&](const fs::path& w) { return sameSession(w, session); }))
        waitingForRoom_.push_back(session);
    // The watcher is started by the first session that has to wait, and not at all while the
    // program is stopping.
    if (!roomWatch_.joinable() && !stop_.stop_requested()) roomWatch_ = platform::spawn([this](std::stop_token token) { watchForRoom(token); });
    // This wakes the watcher from its wait for a first entry. Its retry pause has a condition that
    // stays false, so a new entry does not cut that pause short.
    roomWait_.notify_all();
}

// Fills `judged` before the held frames are folded in, so a caller that catches RoomWaiting can
// still log to the right meeting. It ends in one of three ways: the meeting with its tracks
// complete, RoomWaiting when the stop or the frames must wait, or a notOurs ClaimError.
OurMeeting TranscriptionCoordinator::judgedWhole(const fs::path& session, HeldFrames::Chance chance,
                                                 std::optional<OurMeeting>& judged) {
    // A stop whose record waits in its manifest is finished first: the
    // stop writes only in the folder holding its manifest.
    const bool stopWaits = RecordingFinisher::finishOwnStop(session) == RecordingFinisher::StopRecord::waiting;
    judged = OurMeeting::judge(session);
    if (!judged)
        throw SessionClaim::ClaimError(SessionClaim::claimFile(session), "the folder is not a recording of this app",
                                       SessionClaim::ClaimError::Kind::notOurs);
    // A track read before its held frames are in would be cut short.
    if (stopWaits || !HeldFrames::fold(judged->folder(), chance)) throw RoomWaiting();
    return *judged;
}

void TranscriptionCoordinator::watchForRoom(std::stop_token token) {
    for (;;) {
        std::vector<fs::path> waiting;
        {
            std::unique_lock lock(mutex_);
            roomWait_.wait(lock, token, [&] { return !waitingForRoom_.empty(); });
            // The disk is asked again only after a while: a full disk frees
            // up when its user makes room, not from one moment to the next.
            roomWait_.wait_for(lock, token, options_.roomRetry, [] { return false; });
            if (token.stop_requested()) return;
            // Worked through as a copy, because folding frames touches the disk and the queue must
            // not wait on mutex_ for that long.
            waiting = waitingForRoom_;
        }
        for (const auto& session : waiting) {
            // Ready means that the folder leaves the waiting list, which also holds when no
            // meeting of ours stands there. Such a folder still passes through enqueue(), where
            // its run ends without recording a failure.
            bool ready = false;
            bool archive = false;
            std::optional<OurMeeting> meeting;
            try {
                judgedWhole(session, HeldFrames::Chance::spaceReturned, meeting);
                ready = true;
                // A transcribed meeting whose archive waits goes on to its
                // archive alone, once there is room for it.
                const auto record = SessionState::record(meeting->folder());
                archive = record && record->value(archiveKey, json()) == json("owed");
                // An archive needs room of its own, so having the held frames in is not enough to
                // send the meeting on.
                if (archive) ready = TrackCompressor::hasRoomToArchive(*meeting);
            } catch (const RoomWaiting&) {
            } catch (const SessionClaim::ClaimError&) {
                // No meeting of ours stands under the name any more: nothing waits there.
                ready = true;
            } catch (const std::exception& e) {
                // A folder that can't be locked now is tried again next time.
                note(std::string("couldn't finish what waits for room yet: ") + e.what(), session, meeting);
            }
            if (!ready) continue;
            {
                std::lock_guard lock(mutex_);
                // Taken off before the work is posted: that work may run out of room again and put
                // the folder back, and a later erase would remove the new entry.
                std::erase_if(waitingForRoom_, [&](const fs::path& w) { return sameSession(w, session); });
            }
            // The workers outlive this thread, but nothing more is given to them once a stop is
            // asked for; the next round of the loop returns.
            if (token.stop_requested()) continue;
            if (archive)
                archiver_->post([this, session] { archiveOwed(session); });
            else
                enqueue(session);
        }
    }
}

// With transcription off, the session goes past the queue to the archive executor, so no status is
// told for it.
void TranscriptionCoordinator::enqueue(const fs::path& session) {
    if (!configFlag(Config::Key::transcriptionEnabled)) {
        archiver_->post([this, session] { archiveRecordingOnly(session); });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A new session is also the occasion to try the held-back ones again, and they go in ahead
        // of it.
        requeueHeldBackLocked();
        addLocked(session);
        drainIfIdleLocked();
    }
    // Outside the lock, because tellQueue() locks telling_ before mutex_, the same order drain()
    // uses. Calling it with mutex_ held would reverse that.
    tellQueue();
}

void TranscriptionCoordinator::resumePending(const fs::path& root) {
    // The settings decide between transcribing and archiving, so nothing is started while they
    // can't be read.
    if (Config::file().kind == Config::File::Kind::unreadable) return;
    // Archives an ended run left owed are made again, whatever else waits.
    // (With transcription off, one its stop marked and no road took since is
    // archived below as the stop would have, with its on-stop hook.)
    const bool transcriptionOn = configFlag(Config::Key::transcriptionEnabled);
    for (const auto& session : archivesOwed(root))
        if (transcriptionOn || !untaken(session)) archiver_->post([this, session] { archiveOwed(session); });
    if (!transcriptionOn) {
        // Only archived, but not before the frames that wait are in.
        const auto waiting = HeldFrames::waitingIn(root);
        for (const auto& session : waiting) enqueue(session);
        // A meeting whose stop (or recovery after a crash) marked its
        // archive owed, and that no road has taken since (a quit ended the
        // program before its archive began), is archived as a stopped one
        // is: once, whoever asks first (looked at again when its turn
        // comes). Nothing else is: a meeting stopped while transcription was
        // on waits for its transcript.
        for (const auto& session : untakenToArchive(root)) {
            // Those in `waiting` were already posted through enqueue() just above.
            if (std::any_of(waiting.begin(), waiting.end(), [&](const fs::path& w) { return sameSession(w, session); }))
                continue;
            archiver_->post([this, session] {
                // The look by name saves judging and claiming a folder that was dealt with
                // meanwhile. The `true` has the question asked again under the claim, and that
                // answer decides.
                if (untaken(session)) archiveRecordingOnly(session, true);
            });
        }
        return;
    }
    // Listed before mutex_ is taken, since this walks the session folders on disk.
    const auto pending = pendingSessions(root);
    {
        std::lock_guard lock(mutex_);
        requeueHeldBackLocked();
        for (const auto& session : pending) addLocked(session);
        if (!pending.empty()) std::cerr << "resuming " << pending.size() << " untranscribed session(s)\n";
        drainIfIdleLocked();
    }
    tellQueue();
}

// Picks the sessions whose recorded trouble names this engine's model as awaited.
// retryWaitingForModelFile() goes by the model the trouble saw being written. Both share
// requeueWaiting(), so their locking and logging are the same.
void TranscriptionCoordinator::resumeWaitingForModel(const fs::path& root, const std::string& engine) {
    requeueWaiting(
        root, [&](const TranscriptionTrouble& trouble) { return trouble.awaitedModel() == engine; },
        "the " + engine + " model is in place and checked now — transcribing again");
}

void TranscriptionCoordinator::retryWaitingForModelFile(const fs::path& root, const std::string& engine) {
    requeueWaiting(
        root, [&](const TranscriptionTrouble& trouble) { return trouble.writtenModel() == engine; },
        "the " + engine + " model file in place has stopped changing — trying again");
}

void TranscriptionCoordinator::requeueWaiting(const fs::path& root,
                                              const std::function<bool(const TranscriptionTrouble&)>& waits,
                                              const std::string& logLine) {
    // Also does nothing with transcription off: a session queued here would go straight to a run,
    // without the check enqueue() makes.
    if (Config::file().kind == Config::File::Kind::unreadable || !configFlag(Config::Key::transcriptionEnabled)) return;
    std::vector<fs::path> waiting;
    // Sessions without a recorded trouble are left alone, as are those already given up: a model
    // arriving changes nothing for them.
    for (const auto& session : pendingSessions(root))
        if (auto trouble = TranscriptionTrouble::read(session); trouble && !trouble->gaveUp && waits(*trouble))
            waiting.push_back(session);
    if (waiting.empty()) return;
    std::vector<fs::path> queued;
    {
        std::lock_guard lock(mutex_);
        for (const auto& session : waiting) {
            // The one being worked on finds the model by itself, unless its
            // run found none just before: then it goes again after this run.
            if (working_ && sameSession(*working_, session)) {
                // Read by failed(): if the current run is then put off, the session goes back into
                // the queue instead of the held-back list, where it would sit until something else
                // woke it.
                modelCameDuringRun_ = true;
                continue;
            }
            // Goes into the queue even during a drain, unlike the other held-back sessions,
            // because the cause of its delay is gone.
            std::erase_if(heldBack_, [&](const fs::path& held) { return sameSession(held, session); });
            if (isQueuedLocked(session)) continue;
            queue_.push_back(session);
            queued.push_back(session);
        }
        requeueHeldBackLocked();
        drainIfIdleLocked();
    }
    // Logged after the lock is released, and just for the sessions this call put in the queue, so
    // one already queued gets no second line.
    for (const auto& session : queued) note(logLine, session);
    tellQueue();
}

std::vector<fs::path> TranscriptionCoordinator::pendingSessions(const fs::path& root) {
    std::vector<fs::path> pending;
    const auto now = std::chrono::system_clock::now();
    for (const auto& dir : SessionInventory::sessionFolders(root)) {
        // A transcript ends the matter unless a request file lies beside it, which makes the
        // folder pending again. transcribe() applies the same test once it holds the claim, so the
        // two must be changed together.
        if (platform::pathExists(dir / Transcript::jsonFileName) && !platform::pathExists(dir / TranscriptVersions::requestFileName)) continue;
        // This mark takes a meeting out of the automatic retries for as long as it stands in the
        // record.
        if (auto record = SessionState::record(dir); record && record->contains("transcription_failed")) continue;
        const auto claim = SessionClaim::state(dir);
        if (claim.kind == SessionClaim::State::Kind::held && SessionClaim::holderIsAlive(claim.holder)) continue;
        // An unreadable claim counts as held until it is older than the grace period, and one
        // without a known time stays held: it may belong to a copy still at work.
        if (claim.kind == SessionClaim::State::Kind::unreadable &&
            (!claim.since || now - *claim.since < SessionClaim::unreadableGrace))
            continue;
        pending.push_back(dir);
    }
    return pending;
}

// Idle refers to the drain alone. Archives on the other executor, running deliveries, held-back
// sessions and those waiting for disk room are not waited for.
void TranscriptionCoordinator::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !draining_; });
}

bool TranscriptionCoordinator::waitUntilIdleFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // False when a drain was still running as the limit passed; the drain itself goes on.
    return idle_.wait_for(lock, limit, [&] { return !draining_; });
}

// The worker's job: takes sessions until the queue is empty or a stop is asked for, and turns the
// errors of a run into a log line, a wait or a recorded failure, so that one session does not end
// the pass for the others. At the end it lets the engines go, tells the final status, and looks at
// the queue once more.
void TranscriptionCoordinator::drain() {
    for (;;) {
        fs::path session;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || stop_.stop_requested()) break;
            session = queue_.front();
            queue_.pop_front();
        }
        const std::string name = folderName(session);
        const auto title = titleOf(session);
        {
            // Both views hear of the session with the count of those behind
            // it, as one; a session queued meanwhile is told after this.
            std::lock_guard telling(telling_);
            int waiting = 0;
            StatusHandler handler;
            {
                std::lock_guard lock(mutex_);
                working_ = session;
                // Reset under the same lock that sets working_: requeueWaiting() reads the one and
                // sets the other, so a note meant for the previous session cannot carry over.
                modelCameDuringRun_ = false;
                waiting = static_cast<int>(queue_.size());
                handler = statusHandler_;
            }
            told_ = Status::transcribing(name, waiting);
            report_.begin(session, title, waiting);
            if (handler) handler(*told_);
        }
        // The meeting this run judges: what is said of the run, its
        // failure included, goes there, wherever its folder has gone.
        std::optional<OurMeeting> judged;
        try {
            transcribeAndAnnounce(session, judged);
        } catch (const SessionClaim::Busy& e) {
            // Another holder has the folder. That is no failure, so it is neither counted nor put
            // back in the queue.
            note(e.description(), session, judged);
        } catch (const AlreadyTranscribed&) {
        } catch (const SessionClaim::ClaimError& e) {
            if (e.kind() != SessionClaim::ClaimError::Kind::notOurs) {
                failed(std::current_exception(), session, judged, name);
            }
            // Otherwise what stands under the meeting's name now is no
            // meeting of ours: nothing was done there and nothing failed.
        } catch (const RoomWaiting& e) {
            waitForRoom(session, e.subject(), judged);
        } catch (const Config::Unreadable& e) {
            note(unreadableConfigLine(e.reason()), session, judged);
            std::lock_guard lock(mutex_);
            // The others would stop at the same unreadable file. They are dropped uncounted, and
            // since their folders are unchanged, a later resumePending() can find them on disk.
            queue_.clear();
        } catch (const platform::CancelledError&) {
            // The program is stopping: the session waits for the next start, uncounted.
            note("transcription stopped before it finished — the session waits for the next run", session, judged);
        } catch (...) {
            failed(std::current_exception(), session, judged, name);
        }
        {
            std::lock_guard telling(telling_);
            {
                std::lock_guard lock(mutex_);
                // Cleared under telling_ together with told_ and the report, so tellQueue() cannot
                // announce a new count for a session that has just ended.
                working_.reset();
            }
            told_.reset();
            report_.end();
        }
    }

    // Whatever an engine does while letting go, the drain must end, or the
    // queue and every idle waiter would be stuck.
    try {
        engines_.release();
    } catch (const std::exception& e) {
        std::cerr << "releasing the transcription engines failed: " << e.what() << "\n";
    }
    StatusHandler handler;
    Status status;
    {
        std::lock_guard lock(mutex_);
        handler = statusHandler_;
        // A failure outlasts the sessions that succeed after it: if the second of five fails, the
        // pass ends as failed with that session's name.
        status = lastFailure_ ? Status::failed(*lastFailure_, lastOutcome_) : Status::idle();
    }
    if (handler) handler(status);
    std::lock_guard lock(mutex_);
    // A session added after the loop ended still saw draining_ as true and posted nothing.
    // Clearing the flag and looking at the queue under one lock starts a new drain for it; the
    // idle waiters are woken when there is none to start.
    draining_ = false;
    drainIfIdleLocked();
    if (!draining_) idle_.notify_all();
}

// Records a failed run and decides whether the session is tried again. It is called with the
// exception of the run, after transcribe() has given the claim back.
void TranscriptionCoordinator::failed(std::exception_ptr error, const fs::path& session,
                                      const std::optional<OurMeeting>& judged, const std::string& name) {
    // A run that failed before it judged anything (the stop's record could
    // not be finished) has its failure recorded in the meeting under the
    // name now; with none of ours there, nothing is.
    const auto meeting = judged ? judged : OurMeeting::judge(session);
    if (meeting) appendSessionLog(std::string(transcription_log::failed) + describe(error), *meeting);
    bool notify = true;
    std::shared_ptr<TranscriptionEngine> engine;
    {
        std::lock_guard lock(mutex_);
        lastFailure_ = name;
        // One notice per drain for trouble outside the recordings: with the network down and five
        // sessions queued, the first failure may tell the user and the next four stay quiet.
        notify = !environmentalFailureNoted_;
        engine = current_;
    }
    // Called without mutex_, because the policy works on the meeting's folder and the queue should
    // stay usable meanwhile.
    const auto outcome = meeting ? TranscriptionFailurePolicy::record(error, *meeting, engine, notify)
                                 : TranscriptionFailurePolicy::Outcome::gaveUp();
    std::lock_guard lock(mutex_);
    lastOutcome_ = outcome.kind;
    if (outcome.kind == TranscriptionFailurePolicy::Outcome::Kind::deferred) {
        environmentalFailureNoted_ = true;
        // The drain is still running, so a session put in the queue here is taken up in this same
        // pass. A held-back one waits for a later enqueue or resume.
        if (modelCameDuringRun_)
            queue_.push_back(session);
        else
            heldBack_.push_back(session);
    }
}

// Transcribes on the caller's thread, past the queue and its status handler, and passes errors on
// to the caller, except that a meeting already transcribed returns quietly. Each way out lets the
// engines go, since no drain follows that would. A busy folder, an unreadable configuration and a
// full disk are logged without being recorded against the meeting.
void TranscriptionCoordinator::transcribeNow(const fs::path& session) {
    std::optional<OurMeeting> judged;
    try {
        transcribeAndAnnounce(session, judged);
    } catch (const SessionClaim::Busy& e) {
        note(e.description(), session, judged);
        engines_.release();
        throw;
    } catch (const Config::Unreadable& e) {
        note(unreadableConfigLine(e.reason()), session, judged);
        engines_.release();
        throw;
    } catch (const AlreadyTranscribed&) {
        engines_.release();
        return;
    } catch (const RoomWaiting& e) {
        // Not a failure of the recording: nothing is counted.
        note(std::string("transcription waits: ") + e.what(), session, judged);
        engines_.release();
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        const auto meeting = judged ? judged : OurMeeting::judge(session);
        if (meeting) {
            appendSessionLog(std::string(transcription_log::failed) + describe(error), *meeting);
            TranscriptionFailurePolicy::record(error, *meeting, current(), true);
        }
        engines_.release();
        throw;
    }
    engines_.release();
}

// Foretells the steps for the progress view. With two tracks, echo cancellation off and an engine
// that takes tracks one by one, they are mine, theirs, names, summary. The echo condition repeats
// the one in transcribe(), so a change to one belongs in both.
std::vector<Step> TranscriptionCoordinator::plan(const TranscriptionEngine& engine, const SessionMeta& meta) {
    std::vector<Step> steps;
    if (configFlag(Config::Key::offlineEchoCancellation) && meta.track("me") && meta.track("them"))
        steps.push_back(Step::echo);
    if (engine.input() != TranscriptionInput::perTrack) {
        steps.push_back(Step::speech);
    } else {
        // A track that is not "me" is shown as theirs, including a recording's single "speaker"
        // track.
        for (const auto& t : meta.tracks) steps.push_back(t.speaker == "me" ? Step::mine : Step::theirs);
    }
    steps.push_back(Step::names);
    steps.push_back(Step::summary);
    return steps;
}

// ----- One session -------------------------------------------------------------

void TranscriptionCoordinator::transcribeAndAnnounce(const fs::path& session, std::optional<OurMeeting>& judged) {
    if (auto config = Config::file(); config.kind == Config::File::Kind::unreadable)
        throw Config::Unreadable(config.reason);
    // Forgets the engine of the previous session, so that a failure before this run has chosen one
    // is not put down to the wrong engine.
    setCurrent(nullptr);
    // The meeting is judged once, here: its record and tracks are read, and
    // its transcript, record, archive, claim, hook, delivery and log
    // written, through the folder judged, wherever that goes meanwhile.
    // Looked at before the claim, which a disk without room could not take.
    const OurMeeting meeting = judgedWhole(session, HeldFrames::Chance::beforeTranscription, judged);
    // What the engines' libraries say while they work for it goes to its log.
    SessionLog::Scope logScope(meeting);
    try {
        // No engine is given, so transcribe() asks the resolver for the one this meeting should
        // use.
        transcribe(meeting, nullptr);
    } catch (const AlreadyTranscribed&) {
        throw;
    } catch (const RoomWaiting&) {
        throw;
    } catch (const platform::CancelledError&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        const auto engine = current();
        // The local retry needs all of these: the setting is "auto", local models are available,
        // an engine was chosen that does not work track by track, and the error looks like the
        // network. Other failures go to the caller unchanged.
        const bool fallback = EngineResolver::configuredEngine(meeting.folder()) == "auto" &&
                              engines_.environment().localModels && engines_.environment().localModels() && engine &&
                              engine->input() != TranscriptionInput::perTrack &&
                              TranscriptionFailurePolicy::looksLikeNetworkTrouble(error);
        if (!fallback) throw;
        appendSessionLog("cloud transcription failed (" + describe(error) + ") — retrying locally", meeting);
        auto local = engines_.local(Config::transcriptionLocalEngine(), stop_.get_token());
        // The first try released its claim on the way out, so this call takes it anew. If it fails
        // too, its error becomes the run's, with the local engine as the current one.
        transcribe(meeting, local);
    }

    // Names and summary are over before the user hears of the transcript.
    if (options_.handover.finish) {
        try {
            options_.handover.finish(meeting);
        } catch (const std::exception& e) {
            // The transcript is already on disk, so a failed summary is just logged; the notice,
            // the hook and the delivery still follow.
            appendSessionLog(std::string("names and summary failed: ") + e.what(), meeting);
        }
    }
    postUserNotice({localised("Vesk — transcript ready", "Vesky — расшифровка готова"), folderName(session), session});
    // The hook fires for the meeting the run judged, wherever it is now.
    StopHook::fireIfOwed(meeting, options_.onStop);
    if (options_.handover.deliver) {
        // The thread gets its own copies of the callback, the meeting and the flag, so it does not
        // reach into the coordinator.
        auto deliver = options_.handover.deliver;
        std::lock_guard lock(mutex_);
        // Deliveries that have ended are dropped whenever a new one starts, or the list would grow
        // with every meeting until the coordinator goes.
        std::erase_if(deliveries_, [](const Delivery& d) { return d.finished->load(); });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        deliveries_.push_back({finished, platform::spawn([deliver, meeting, finished] {
                                   struct Mark {
                                       std::atomic<bool>& finished;
                                       // Set by a destructor, so the flag goes up whichever way
                                       // the block is left and the entry can be cleared away
                                       // later.
                                       ~Mark() { finished = true; }
                                   } mark{*finished};
                                   try {
                                       deliver(meeting);
                                   } catch (const std::exception& e) {
                                       appendSessionLog(std::string("delivery failed: ") + e.what(), meeting);
                                   }
                               })});
    }
}

// Does the work that needs the folder's claim, from the second look for a transcript to the
// archive. An engine is passed in for the local retry; otherwise it is resolved from the folder.
// The claim is released before returning, because the stop hook takes it for itself.
std::shared_ptr<TranscriptionEngine> TranscriptionCoordinator::transcribe(const OurMeeting& meeting,
                                                                          std::shared_ptr<TranscriptionEngine> engine) {
    const fs::path& session = meeting.path();
    const auto& folder = meeting.folder();
    // Outside the try: when the claim is refused there is nothing to release, and the handler
    // below would otherwise give back a claim held by somebody else.
    SessionClaim::acquire(meeting, SessionClaim::Stage::transcribe);
    std::optional<OfflineEchoAudio::Result> echo;
    try {
        // Asked under the claim, since another copy may have finished the transcript after this
        // session was listed as pending.
        if (folder.targetStatusOf(Transcript::jsonFileName) && !folder.targetStatusOf(TranscriptVersions::requestFileName)) {
            appendSessionLog("already transcribed — nothing to do", folder);
            throw AlreadyTranscribed();
        }

        SessionMeta meta = SessionMeta::read(folder);
        if (!engine) engine = engines_.engine(folder, stop_.get_token());
        setCurrent(engine);
        report_.plan(plan(*engine, meta), session);

        fs::path audio = meeting.reachedThrough();
        const auto me = meta.track("me");
        const auto them = meta.track("them");
        if (configFlag(Config::Key::offlineEchoCancellation) && me && them) {
            echo = cancelEcho(meeting, *me, *them);
        } else {
            // Takes out what an earlier run may have noted, so the record does not speak of echo
            // removal that this run did not do.
            SessionState::update(folder, {{"audio_echo_cancellation", std::nullopt}});
        }
        if (echo) {
            audio = echo->directory;
            // The offsets went into preparing the copies, so they are 0 here: applying a 120 ms
            // offset again would shift the lines twice. Without a channel, the whole file is used.
            meta.tracks = {{"mic.caf", "me", 0, std::nullopt}, {"system.caf", "them", 0, std::nullopt}};
        }

        TranscriptionInputs inputs{meeting, audio, meta, engine, &report_, stop_.get_token()};
        std::vector<Transcript::Segment> segments;
        switch (engine->input()) {
        case TranscriptionInput::perTrack: segments = inputs.perTrack(); break;
        case TranscriptionInput::multichannel: segments = inputs.multichannel(); break;
        case TranscriptionInput::mixed: segments = inputs.mixed(); break;
        }
        // Stable, so lines that start in the same millisecond keep the order in which the engine's
        // input gave them.
        std::stable_sort(segments.begin(), segments.end(),
                         [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });

        bool filterRan = false;
        size_t dropped = 0;
        // A lone "speaker" track has no second track whose sound it could repeat, so the echo
        // filter has nothing to compare.
        const bool singleSource = meta.tracks.size() == 1 && meta.tracks[0].speaker == "speaker";
        if (engine->input() != TranscriptionInput::mixed && configFlag(Config::Key::transcriptEchoFilter) &&
            !singleSource) {
            const size_t before = segments.size();
            // With the echo already taken out of the audio, the filter for what is left is used;
            // on raw tracks it is the full one. The record notes which of them ran.
            segments = echo ? EchoFilter::dropResidualEchoes(segments) : EchoFilter::dropEchoes(segments);
            dropped = before - segments.size();
            if (dropped > 0)
                appendSessionLog("echo filter dropped " + std::to_string(dropped) +
                                     " mic segment(s) duplicating system audio",
                                 folder);
            filterRan = true;
        }
        // Runs after the echo filter, so a speaker whose lines were all dropped is no longer there
        // to be counted.
        if (engine->input() == TranscriptionInput::multichannel)
            segments = MultichannelSpeakerLabels::collapseSingleSides(segments);

        // True for an empty list as well as for lines of blanks. It is tested before the commit,
        // so an empty result writes no transcript and the meeting is not taken for a finished one.
        if (std::none_of(segments.begin(), segments.end(),
                         [](const auto& s) { return !trimmedText(s.text).empty(); }))
            throw EmptyTranscript();

        Transcript transcript{engine->name(), engine->model(), createdAtNow(), segments};
        // The file comes before the record: its presence is what marks the meeting as transcribed,
        // and the hook and delivery must not be owed for a transcript that was not written.
        TranscriptVersions::commit(transcript, folder);

        // Asked once, so the mark in the record and the treatment of the tracks rest on the same
        // answer even if the setting changes in between.
        const bool keepAudio = configFlag(Config::Key::keepAudio);
        // Hook, delivery and archive are marked owed in one update before any of them is begun. If
        // the program ends during the archive, the mark is still there for archivesOwed() at the
        // next start.
        SessionState::update(
            folder, {{"on_stop_hook", json("owed")},
                      {"delivery", json("owed")},
                      {archiveKey, keepAudio ? std::optional<json>(json("owed")) : std::nullopt},
                      {std::string(TranscriptionTrouble::recordKey), std::nullopt},
                      {"transcription_input", json(std::string(transcriptionInputText(engine->input())))},
                      {"echo_filter", json{{"ran", filterRan},
                                           {"dropped_segments", dropped},
                                           {"mode", echo ? "residual_exact_phrases" : "raw_audio"}}}});
        appendSessionLog(std::string(transcription_log::made) + std::to_string(segments.size()) + " segments", folder);

        auto archived = TrackCompressor::Result::done;
        if (keepAudio) {
            archived = TrackCompressor::compress(meeting, TrackArchiver::encode);
            // The mark goes when the archive is settled. While it waits for room or for another
            // try, the mark stays.
            if (!staysOwed(archived)) SessionState::update(folder, {{archiveKey, std::nullopt}});
        } else
            TrackCompressor::discard(meeting);
        TranscriptionScratch::remove(folder, false);
        if (echo) echo->removeAudio();
        // Released before the meeting is handed on: StopHook::fireIfOwed() acquires the same
        // folder's claim and gives up if it can't have it.
        SessionClaim::release(folder);
        // The transcript is there: the meeting goes on, and an archive that
        // could not be made yet follows.
        archiveEnded(meeting, archived);
        return engine;
    } catch (...) {
        // The echo-free copies belong to this run and go with it, whatever ended it; the recorded
        // tracks are not touched here.
        if (echo) echo->removeAudio();
        SessionClaim::release(folder);
        throw;
    }
}

// Makes echo-free copies of the two tracks, or returns nothing when that fails with an ordinary
// exception: the meeting is then transcribed from the tracks as recorded, with the reason kept in
// the log and the record. Cancellation is the exception to this and ends the run.
std::optional<OfflineEchoAudio::Result> TranscriptionCoordinator::cancelEcho(const OurMeeting& meeting,
                                                                             const SessionMeta::Track& mic,
                                                                             const SessionMeta::Track& system) {
    // The tracks are read through the folder judged, wherever it has gone;
    // the record and the log are written there too.
    const fs::path& session = meeting.path();
    const auto& folder = meeting.folder();
    const fs::path tracks = meeting.reachedThrough();
    // A track that is a whole file is read with every channel it has.
    const OfflineEchoAudio::Source microphone{tracks / mic.file, mic.channel, mic.offsetMs};
    const OfflineEchoAudio::Source reference{tracks / system.file, system.channel, system.offsetMs};
    report_.step(Step::echo, session);
    appendSessionLog("removing acoustic echo from a microphone copy before transcription", folder);
    const auto stop = stop_.get_token();
    try {
        auto result = OfflineEchoAudio::prepare(microphone, reference, tracks, options_.echoCanceller,
                                                [this](double f) { report_.fraction(f); }, stop);
        // The preparation may return normally although a stop came meanwhile, so its result is not
        // recorded as complete before this is asked.
        if (stop.stop_requested()) throw platform::CancelledError();
        SessionState::update(folder, {{"audio_echo_cancellation",
                                        json{{"processor", std::string(OfflineEchoAudio::processorLabel)},
                                             {"model_sha256", std::string(LocalVQEAssets::expectedModelDigest)},
                                             {"sample_rate", 16000},
                                             {"frames", result.frames},
                                             {"cache_directory", result.directory.filename().string()}}}});
        appendSessionLog("audio echo cancellation complete; original tracks kept", folder);
        return result;
    } catch (const platform::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        // An error during a stop is taken as the stop itself; otherwise the record would say the
        // echo step was skipped for a fault.
        if (stop.stop_requested()) throw platform::CancelledError();
        appendSessionLog(std::string("echo cancellation skipped — ") + e.what() + "; transcribing the tracks as recorded",
                         folder);
        SessionState::update(folder, {{"audio_echo_cancellation",
                                        json{{"processor", std::string(OfflineEchoAudio::processorLabel)},
                                             {"skipped", e.what()}}}});
        return std::nullopt;
    }
}

// Archives a meeting that is not to be transcribed, then fires its stop hook. With `untakenOnly`
// it withdraws if the archive was taken by another road while the job waited its turn. A full disk
// before the claim parks the session; other errors are logged as a delay.
void TranscriptionCoordinator::archiveRecordingOnly(const fs::path& session, bool untakenOnly) {
    // The tracks, the record's notes, the claim and the hook go through the
    // meeting judged here, wherever it goes meanwhile.
    std::optional<OurMeeting> judged;
    try {
        const OurMeeting meeting = judgedWhole(session, HeldFrames::Chance::beforeArchive, judged);
        SessionClaim::acquire(meeting, SessionClaim::Stage::transcribe);
        const auto& folder = meeting.folder();
        if (untakenOnly && !untaken(folder)) {
            SessionClaim::release(folder);
            return;
        }
        // Marked before the tracks are touched, so an archive cut off by the end of the program is
        // found again at the next start.
        SessionState::update(folder, {{archiveKey, json("owed")}});
        const auto result = TrackCompressor::compress(meeting, TrackArchiver::encode);
        // The hook is owed once compression has returned, whatever its result: a meeting whose
        // archive still waits for room does not hold its hook back.
        SessionState::Changes changes{{"on_stop_hook", json("owed")}};
        if (!staysOwed(result)) changes[archiveKey] = std::nullopt;
        SessionState::update(folder, changes);
        // The hook claims the folder for itself, so this claim has to be gone before the next
        // line.
        SessionClaim::release(folder);
        StopHook::fireIfOwed(meeting, options_.onStop);
        archiveEnded(meeting, result);
    } catch (const RoomWaiting& e) {
        waitForRoom(session, e.subject(), judged);
    } catch (const std::exception& e) {
        note(std::string("recording-only archive deferred: ") + e.what(), session, judged);
    }
}

// Makes an archive that an earlier run left owed. An error while judging or claiming the folder
// leaves the mark in the record, so the archive stays owed. No stop hook is marked or fired on
// this road.
void TranscriptionCoordinator::archiveOwed(const fs::path& session) {
    // The tracks, the record's note and the claim's release go through the
    // meeting the claim judged.
    std::optional<OurMeeting> meeting;
    try {
        judgedWhole(session, HeldFrames::Chance::beforeArchive, meeting);
        SessionClaim::acquire(*meeting, SessionClaim::Stage::transcribe);
    } catch (const RoomWaiting& e) {
        waitForRoom(session, e.subject(), meeting);
        return;
    } catch (const SessionClaim::Busy& e) {
        note(e.description(), session, meeting);
        return;
    } catch (const SessionClaim::ClaimError& e) {
        // No meeting of ours under the name: nothing is owed there.
        if (e.kind() == SessionClaim::ClaimError::Kind::notOurs) return;
        note(std::string("the owed archive waits: ") + e.what(), session, meeting);
        return;
    } catch (const std::exception& e) {
        note(std::string("the owed archive waits: ") + e.what(), session, meeting);
        return;
    }
    const auto& folder = meeting->folder();
    auto result = TrackCompressor::Result::done;
    // Goes by the setting as it is now: if keeping the audio was turned off after the archive was
    // marked owed, the tracks are discarded instead.
    if (configFlag(Config::Key::keepAudio))
        result = TrackCompressor::compress(*meeting, TrackArchiver::encode);
    else
        TrackCompressor::discard(*meeting);
    if (!staysOwed(result)) SessionState::update(folder, {{archiveKey, std::nullopt}});
    SessionClaim::release(folder);
    archiveEnded(*meeting, result);
}

// Decides what follows an attempt at an archive. No room parks the session, a passing failure is
// tried again up to a limit, and any other result ends the matter. It must be called without
// mutex_, which it and lookAgainLater() both lock.
void TranscriptionCoordinator::archiveEnded(const OurMeeting& meeting, TrackCompressor::Result result) {
    // The queue knows the meeting by the name it was judged under.
    const fs::path& session = meeting.path();
    int failures = 0;
    {
        std::lock_guard lock(mutex_);
        if (result == TrackCompressor::Result::failedForNow)
            failures = ++archiveFailures_[resolvedText(session)];
        else
            archiveFailures_.erase(resolvedText(session));
    }
    if (result == TrackCompressor::Result::waitsForRoom) {
        waitForRoom(session, "its archive", meeting);
    } else if (result == TrackCompressor::Result::failedForNow) {
        // If archiveTries were 3, the first two failures would each be followed by another try and
        // the third would leave the archive for the next start.
        if (failures < archiveTries && !stop_.stop_requested()) {
            appendSessionLog("the archive is tried again in a while", meeting);
            // Uses the watcher for disk room as a timer: after its pause it checks that there is
            // room and posts archiveOwed() again.
            lookAgainLater(session);
        } else {
            appendSessionLog("the archive is tried again at the next start", meeting);
            std::lock_guard lock(mutex_);
            // The count is dropped with the last try, so a later attempt in this same run begins
            // with the full number again.
            archiveFailures_.erase(resolvedText(session));
        }
    }
}

std::vector<fs::path> TranscriptionCoordinator::archivesOwed(const fs::path& root) {
    std::vector<fs::path> owed;
    for (const auto& dir : SessionInventory::sessionFolders(root)) {
        // Goes by the mark in the record alone, whether or not the meeting has a transcript;
        // resumePending() sorts out those that need the recording-only road.
        if (SessionState::value(dir, archiveKey) != json("owed")) continue;
        // One another copy is making right now is its own.
        if (heldByALiveCopy(dir)) continue;
        owed.push_back(dir);
    }
    return owed;
}

// A first look without any claim. The job posted for each folder found here asks again when its
// turn comes, since the archives ahead of it may take long.
std::vector<fs::path> TranscriptionCoordinator::untakenToArchive(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& dir : SessionInventory::sessionFolders(root))
        if (untaken(dir) && !heldByALiveCopy(dir)) found.push_back(dir);
    return found;
}

}  // namespace scribwell
