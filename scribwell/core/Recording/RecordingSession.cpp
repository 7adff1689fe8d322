#include "platform/fs/JsonText.h"
#include "scribwell/core/Recording/RecordingSession.h"

#include "platform/dispatch/ErrorText.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/dispatch/DetachedWork.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/OpenFolder.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/mainloop/WholeSeconds.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace fs = std::filesystem;

namespace scribwell {

std::string rawValue(RecordingTrigger trigger) {
    switch (trigger) {
        case RecordingTrigger::manual: return "manual";
        case RecordingTrigger::micActivity: return "mic-activity";
        case RecordingTrigger::calendar: return "calendar";
    }
    return "manual";
}

std::optional<RecordingTrigger> recordingTrigger(const std::string& raw) {
    if (raw == "manual") return RecordingTrigger::manual;
    if (raw == "mic-activity") return RecordingTrigger::micActivity;
    if (raw == "calendar") return RecordingTrigger::calendar;
    return std::nullopt;
}

namespace {

nlohmann::json trackFiles() { return {{"mic", "mic.caf"}, {"system", "system.caf"}}; }

// Text of a duration in whole seconds, fraction dropped toward zero.
int64_t wholeSeconds(std::chrono::duration<double> d) { return static_cast<int64_t>(std::trunc(d.count())); }

}  // namespace

RecordingSession::StartFailure::StartFailure(Kind kind, std::exception_ptr underlying)
    : std::runtime_error((kind == Kind::systemAudio ? "system audio: " : "microphone: ") + platform::errorText(underlying)),
      kind_(kind),
      underlying_(std::move(underlying)) {}

std::string RecordingSession::baseName(Time time, const std::optional<std::string>& suffix) {
    std::time_t t = Clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y.%m.%d-%H%M", &local);
    std::string name = text;
    if (suffix) name += " " + *suffix;
    return name;
}

RecordingSession::RecordingSession(const fs::path& root, MeetingContext context, Trigger trigger,
                                   std::unique_ptr<MicTrackRecorder> mic, std::unique_ptr<SystemTrackRecorder> system,
                                   WriteFile writeFile, Now now)
    : context_(std::move(context)),
      trigger_(trigger),
      mic_(mic ? std::move(mic) : makeDefaultMicRecorder()),
      system_(system ? std::move(system) : makeDefaultSystemRecorder()),
      writeFile_(std::move(writeFile)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
    startedAt_ = now_();
    tapFamilies_ = context_.appFamilies;
    listProcesses = [] { return AudioProcesses::all(); };

    std::string base = baseName(startedAt_, context_.folderSuffix());
    fs::path candidate = root / base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) candidate = root / (base + "-" + std::to_string(n));
    try {
        platform::createDirectories(root, platform::privateFolderMode);
    } catch (const platform::FileError& e) {
        throw fs::filesystem_error("can't create the recordings folder", root, std::error_code(e.errorNumber(), std::generic_category()));
    }
    // Exclusive: a folder that appeared meanwhile (another copy) is not shared.
    // Private: a recording is the user's alone.
    const platform::OpenFolder recordings(root);
    int err = recordings.makeFolder(candidate.filename().string(), platform::privateFolderMode);
    for (int n = 2; err == EEXIST; ++n) {
        candidate = root / (base + "-" + std::to_string(n));
        err = recordings.makeFolder(candidate.filename().string(), platform::privateFolderMode);
    }
    if (err != 0) throw fs::filesystem_error("can't create the session folder", candidate, std::error_code(err, std::generic_category()));
    dir_ = candidate;
}

RecordingSession::~RecordingSession() {
    *alive_ = false;
    stopTick();
}

void RecordingSession::stopTick() {
    if (watchdog_) {
        watchdog_->stop();
        watchdog_.reset();
    }
}

nlohmann::json RecordingSession::manifestObject(const std::optional<nlohmann::json>& stopRecord) {
    nlohmann::json m = nlohmann::json::object();
    m["started"] = isoDateText(startedAt_);
    // The start to the millisecond: how long a recording killed in its first
    // seconds ran, when its capture began some time after it.
    m["started_epoch_ms"] = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(startedAt_.time_since_epoch()).count());
    m["files"] = trackFiles();
    m["trigger"] = rawValue(trigger_);
    if (stopRecord)
        m["meta"] = *stopRecord;
    else
        m["pid"] = static_cast<int64_t>(platform::currentProcessId());
    if (context_.title) m["title"] = *context_.title;
    const nlohmann::json fields = context_.metaFields();
    for (auto& [key, value] : fields.items())
        if (!m.contains(key)) m[key] = value;
    auto micFirst = mic_->firstBufferAt();
    auto systemFirst = system_->firstBufferAt();
    if (micFirst || systemFirst) m["start_offset_ms"] = startOffsets(micFirst, systemFirst);
    return m;
}

void RecordingSession::writeManifest(const std::optional<nlohmann::json>& stopRecord) {
    writeManifestObject(manifestObject(stopRecord), stopRecord.has_value(), dir_, writeFile_);
}

void RecordingSession::writeManifestObject(const nlohmann::json& manifest, bool holdsStop, const fs::path& dir, const WriteFile& writeFile) {
    const std::string bytes = platform::jsonText(manifest);
    try {
        writeFile(bytes, dir / manifestName);
    } catch (const std::exception& e) {
        // A stop's record has its room set aside since the start: on a full
        // disk it still reaches the manifest, and the next launch finishes
        // the recording as the stop it was rather than as a crash.
        if (holdsStop && writeIntoReserve(dir / manifestReserveName, bytes, dir / manifestName)) return;
        std::cerr << "couldn't write the recording manifest in " << dir.filename().string() << ": " << e.what() << "\n";
    }
}

void RecordingSession::abandonFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (!ec) return;
    fs::remove(dir_ / manifestName, ec);
    fs::remove(dir_ / manifestReserveName, ec);
}

void RecordingSession::start(const std::string& systemAudioScope) {
    TrackScope scope = (systemAudioScope == "app" && !tapFamilies_.empty()) ? TrackScope::of(tapFamilies_) : TrackScope::everything();
    writeManifest(std::nullopt);
    reserveRoom(dir_ / manifestReserveName);
    try {
        system_->start(dir_ / "system.caf", scope);
    } catch (...) {
        auto error = std::current_exception();
        abandonFolder();
        throw StartFailure(StartFailure::Kind::systemAudio, error);
    }
    std::weak_ptr<bool> alive = alive_;
    mic_->start(dir_ / "mic.caf", tapFamilies_, [this, alive](std::exception_ptr error) {
        // Delivered on the main thread; the session may be gone by then.
        auto token = alive.lock();
        if (!token || !*token) return;
        microphoneFailed(error);
    });
    if (QCoreApplication::instance()) {
        watchdog_ = std::make_unique<QTimer>();
        QObject::connect(watchdog_.get(), &QTimer::timeout, [this, alive] {
            auto token = alive.lock();
            if (token && *token) checkTrackLiveness(now());
        });
        // On the whole seconds, with the window thread's other timers.
        platform::startOnWholeSeconds(*watchdog_, std::chrono::milliseconds(static_cast<int>(tickInterval * 1000)));
    }
}

void RecordingSession::microphoneFailed(std::exception_ptr error) {
    if (stopped_) return;
    stopTick();
    try {
        system_->stop();
    } catch (...) {
    }
    abandonFolder();
    if (onMicrophoneFailed) onMicrophoneFailed(StartFailure(StartFailure::Kind::microphone, error));
}

void RecordingSession::pause() {
    if (isPaused_) return;
    isPaused_ = true;
    pausedSince_ = now();
    mic_->liveAudio().setPaused(true);
    system_->liveAudio().setPaused(true);
    mic_->setMuted(true);
    system_->setMuted(true);
}

void RecordingSession::resume() {
    if (!isPaused_) return;
    isPaused_ = false;
    if (pausedSince_) pausedFor_ += std::chrono::duration<double>(now() - *pausedSince_).count();
    pausedSince_.reset();
    mic_->setMuted(false);
    system_->setMuted(false);
    mic_->liveAudio().setPaused(false);
    system_->liveAudio().setPaused(false);
}

void RecordingSession::installLiveAudioSinks(LiveAudioBufferRelay::Sink mic, LiveAudioBufferRelay::Sink system) {
    mic_->liveAudio().install(std::move(mic));
    system_->liveAudio().install(std::move(system));
}

void RecordingSession::installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack) {
    mic_->installDictationSink(std::move(sink), excludeFromTrack);
}

std::optional<RecordingSession::Time> RecordingSession::micLastSoundAt() const { return mic_->lastSoundAt(); }
std::optional<RecordingSession::Time> RecordingSession::systemLastSoundAt() const { return system_->lastSoundAt(); }
bool RecordingSession::levelsMeasurable() const { return mic_->levelMeasurable() && system_->levelMeasurable(); }

std::string RecordingSession::systemAudioText(const TrackScope& scope) const {
    if (scope.isEverything()) return "all";
    std::vector<std::string> families = *scope.apps;
    std::sort(families.begin(), families.end());
    std::string text = "app: ";
    for (size_t i = 0; i < families.size(); ++i) text += (i ? ", " : "") + families[i];
    return text;
}

// Shared by a session and its stop's writes.
struct RecordingSession::Stopping {
    std::mutex mutex;
    bool done = false;
    bool discard = false;
};

// What the stop's writes need, taken from the session at the stop: they may
// outlive it.
struct RecordingSession::StopWrites {
    fs::path dir;
    nlohmann::json record;
    nlohmann::json manifest;
    std::set<std::string> stalled;
    Time end;
    WriteFile writeFile;
    TrackClosed mic;
    TrackClosed system;
};

std::shared_future<bool> RecordingSession::stop(const std::string& reason, StopWritten written) {
    stopped_ = true;
    stopTick();
    if (pausedSince_) resume();
    // Neither waits for the disk: each track's writer finishes its track.
    TrackClosed micClosed = mic_->stop();
    TrackClosed systemClosed = system_->stop();

    Time end = now();
    nlohmann::json record = nlohmann::json::object();
    record["started"] = isoDateText(startedAt_);
    record["ended"] = isoDateText(end);
    record["duration_seconds"] = wholeSeconds(end - startedAt_);
    record["files"] = trackFiles();
    record["start_offset_ms"] = startOffsets(mic_->firstBufferAt(), system_->firstBufferAt());
    record["trigger"] = rawValue(trigger_);
    record["stop_reason"] = reason;
    record["system_audio"] = systemAudioText(system_->scope());
    if (context_.title) record["title"] = *context_.title;
    const nlohmann::json fields = context_.metaFields();
    for (auto& [key, value] : fields.items())
        if (!record.contains(key)) record[key] = value;
    if (pausedFor_ > 0) record["paused_seconds"] = static_cast<int64_t>(std::trunc(pausedFor_));
    record["mic_capture"] = mic_->captureMeta();
    auto restarts = mic_->restartsMeta([](Time t) { return isoDateText(t); });
    if (!restarts.empty()) record["mic_restarts"] = restarts;

    StopWrites writes{dir_, record, manifestObject(nlohmann::json::object()), trackEverStalled_, end, writeFile_, micClosed, systemClosed};
    auto stopping = std::make_shared<Stopping>();
    stopping_ = stopping;
    std::promise<bool> promise;
    auto future = promise.get_future().share();
    platform::DetachedWork::start(
        [writes = std::move(writes), stopping, promise = std::move(promise), written = std::move(written)]() mutable {
            bool saved = false;
            try {
                saved = writeStop(writes, *stopping);
            } catch (const std::exception& e) {
                std::cerr << "couldn't finish the recording in " << writes.dir.filename().string() << ": " << e.what() << "\n";
            }
            // The word to the window thread is on its queue before anyone
            // waiting on the future goes on.
            if (written) platform::MainQueue::post([written = std::move(written), saved] { written(saved); });
            promise.set_value(saved);
        });
    return future;
}

bool RecordingSession::writeStop(StopWrites& writes, Stopping& stopping) {
    const fs::path& dir = writes.dir;
    // Everything the recorders held is in the tracks, or beside them, or
    // counted: what the tracks lack is known now.
    const TrackOutcome mic = writes.mic.get();
    const TrackOutcome system = writes.system.get();
    {
        std::lock_guard lock(stopping.mutex);
        if (stopping.discard) {
            stopping.done = true;
            std::error_code ec;
            fs::remove_all(dir, ec);
            return false;
        }
    }
    nlohmann::json& record = writes.record;
    // Audio a track could not keep (a queue or a disk that did not take it)
    // became silence in it: the track stopped being written meanwhile, and
    // the record says for how long.
    std::set<std::string> stalled = writes.stalled;
    nlohmann::json unwritten = nlohmann::json::object();
    for (const auto& [name, seconds] : {std::pair<std::string, double>{"mic", mic.unkeptSeconds}, {"system", system.unkeptSeconds}}) {
        const auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
        if (ms <= 0) continue;
        unwritten[name] = ms;
        stalled.insert(name);
    }
    if (!stalled.empty()) record["stalled_tracks"] = std::vector<std::string>(stalled.begin(), stalled.end());
    if (!unwritten.empty()) record["unwritten_ms"] = unwritten;

    // A writer that could not put its last held frames into its track (the
    // disk full at that moment, say) left them beside it. They go into their
    // tracks now, and the headers follow. On a full disk that may take what
    // little room there is and still fail, so the record saying that they
    // wait is written first; where they went in after all, it is written
    // again without that.
    const auto held = HeldFrames::waiting(dir, trackFiles());
    bool recorded = false;
    std::vector<std::string> waiting;
    if (!held.empty()) {
        auto first = record;
        first[HeldFrames::recordKey] = *HeldFrames::noted(record, held, writes.end);
        try {
            writes.writeFile(platform::jsonText(first), dir / recordName);
            recorded = true;
        } catch (const std::exception&) {
            // Written below, or kept in the manifest.
        }
        waiting = HeldFrames::foldTracks(dir, trackFiles());
        if (auto entries = HeldFrames::noted(record, waiting, writes.end)) record[HeldFrames::recordKey] = *entries;
        for (const auto& key : waiting)
            appendSessionLog("the last frames of " + trackFiles().value(key, key) +
                                 " wait beside it for room on the disk; it is archived and transcribed once they are in",
                             dir);
    }

    bool saved = true;
    if (!recorded || waiting.size() < held.size()) {
        try {
            writes.writeFile(platform::jsonText(record), dir / recordName);
        } catch (const std::exception& e) {
            // A record that says the frames wait, when they went in since,
            // is put right at their next look.
            if (!recorded) {
                reportMetaFailure(e.what(), dir);
                writes.manifest["meta"] = record;
                writeManifestObject(writes.manifest, true, dir, writes.writeFile);
                saved = false;
            }
        }
    }
    if (saved) {
        std::error_code ec;
        fs::remove(dir / manifestName, ec);
        fs::remove(dir / manifestReserveName, ec);
    }
    bool discard;
    {
        std::lock_guard lock(stopping.mutex);
        stopping.done = true;
        discard = stopping.discard;
    }
    if (discard) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return false;
    }
    return saved;
}

void RecordingSession::discard() {
    if (stopping_) {
        std::lock_guard lock(stopping_->mutex);
        if (!stopping_->done) {
            // The tracks' writers still hold them: the folder goes once they
            // are closed.
            stopping_->discard = true;
            return;
        }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

nlohmann::json RecordingSession::startOffsets(std::optional<Time> mic, std::optional<Time> system) {
    if (!mic && !system) return {{"mic", 0}, {"system", 0}};
    Time earliest = mic && system ? std::min(*mic, *system) : (mic ? *mic : *system);
    auto offset = [&](std::optional<Time> t) -> int64_t {
        if (!t) return 0;
        return static_cast<int64_t>(std::trunc(std::chrono::duration<double>(*t - earliest).count() * 1000.0));
    };
    return {{"mic", offset(mic)}, {"system", offset(system)}};
}

}  // namespace scribwell
