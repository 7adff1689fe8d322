#pragma once
// One recording, from the moment it is asked for until its record is on
// disk: the session folder, the two tracks ("mic.caf", "system.caf"), the
// manifest ".recording.json" kept while it runs, pause and resume, the live
// audio hand-off, the 15-second track watchdog, and the record "meta.json"
// written durably once a stop's tracks are closed (RecordingFinisher). Also
// the recovery of folders whose owner ended before their record was written.
//
// Lives on the main thread, which it never holds on the disk: the recorders
// capture on their own threads (every value read from them goes through
// their own locks), their writers make and write the tracks on theirs, and
// everything else written into the folder (the folder itself, the manifest,
// the stop's record, its removal) is written by the session's own writer
// thread (RecordingWrites), in the order it was handed over, each change of
// the folder's state under its lock (RecordingFolder). The capture begins
// at once, whatever the disk does: the tracks' writers hold its audio until
// their tracks can be made.
//
// The folder's name is the writer's alone: it makes the first free name
// ("-2", "-3", … after the start's own), passing over every name taken, by
// anyone, whenever it was taken. Until it has, the session has no folder:
// nothing is written anywhere, and whatever goes into the folder (the
// manifest, the tracks, the stop's record, notes and marks) waits for it.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Recording/AutoRecordedSession.h"
#include "scribwell/core/Recording/MeetingContext.h"
#include "scribwell/core/Recording/RecordingWrites.h"
#include "scribwell/core/Recording/TrackRecorders.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"

class QTimer;

namespace scribwell {

struct RecordingInProgress {
    std::filesystem::path dir;
    int32_t pid = 0;
    std::optional<std::chrono::system_clock::time_point> started;
    // `recording` while its owner runs, `interrupted` once it is gone.
    FolderState::Kind state = FolderState::Kind::interrupted;
};

class RecordingSession final : public AutoRecordedSession {
public:
    using Clock = std::chrono::system_clock;
    using Time = Clock::time_point;
    using Trigger = RecordingTrigger;
    // Puts `bytes` in the place of the file `name` of the folder, whole.
    using WriteFile = std::function<void(const std::string& bytes, const platform::OpenFolder& folder, std::string_view name)>;
    using Now = std::function<Time()>;
    // Told on the main thread once a stop's writes are done: whether
    // "meta.json" was written, and the session's folder (none when it was
    // never made).
    using StopWritten = std::function<void(bool saved, const std::optional<std::filesystem::path>& dir)>;
    using FolderMade = std::function<void(const std::filesystem::path& dir)>;
    // A write into the meeting's folder, through the folder the session
    // holds: the one it made and judged, wherever it has gone.
    using FolderWrite = std::function<void(const OurMeeting& meeting)>;

    class StartFailure : public std::runtime_error {
    public:
        // `folder`: the session folder could not be made, or its manifest
        // could not be written.
        enum class Kind { systemAudio, microphone, folder };
        StartFailure(Kind kind, std::exception_ptr underlying);
        Kind kind() const { return kind_; }
        std::exception_ptr underlying() const { return underlying_; }

    private:
        Kind kind_;
        std::exception_ptr underlying_;
    };

    static constexpr const char* manifestName = RecordingManifest::name;
    static constexpr const char* manifestReserveName = RecordingManifest::reserveName;
    static constexpr const char* recordName = FolderState::recordName;
    static constexpr double tickInterval = 15.0;

    // Hands the naming and making of the session folder to the session's
    // writer thread and returns at once, waiting for nothing. A folder that
    // can't be made fails the recording once started, through
    // `onMicrophoneFailed` (kind `folder`).
    // Absent recorders become the capture layer's defaults. `now` is the
    // clock (the system clock unless a test replaces it).
    RecordingSession(const std::filesystem::path& root, MeetingContext context, Trigger trigger,
                     std::unique_ptr<MicTrackRecorder> mic = nullptr, std::unique_ptr<SystemTrackRecorder> system = nullptr,
                     WriteFile writeFile = writeAtomically, Now now = {});
    ~RecordingSession() override;
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Told, on the main thread, when the recording could not come up after
    // its start: the microphone's capture, or a track, the folder or its
    // manifest the disk refused. The session has then stopped both tracks
    // and abandoned its folder.
    std::function<void(const StartFailure&)> onMicrophoneFailed;

    // Starts the system track, then the microphone, then the tick; the
    // manifest and the room for the stop's record are written by the
    // session's writer thread before the tracks are made, and no track is
    // made when the manifest can't be written (`onMicrophoneFailed`, kind
    // `folder`, with the reason). Throws
    // StartFailure (systemAudio) when the system capture can't be set up;
    // the folder is then abandoned.
    void start(const std::string& systemAudioScope);
    void pause();
    void resume();
    void installLiveAudioSinks(LiveAudioBufferRelay::Sink mic, LiveAudioBufferRelay::Sink system);
    // Lends the microphone to dictation (an empty sink takes it back).
    void installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack);
    // Ends the recording and returns without waiting for the disk: both
    // tracks end at this moment, the capture stops, and the audio the
    // recorders still hold goes into the tracks on their writers' threads.
    // Once both tracks are closed, the record "meta.json" is written durably
    // and the manifest removed, on the session's writer thread (counted as
    // the program's work, which the end of the process waits for). The
    // future is ready when those writes are done: true when "meta.json" was
    // written, false when the manifest holds the record instead (the next
    // start's recovery finishes it) or the recording was abandoned. `written`,
    // when given, is then called with the same answer on the main thread.
    // Call once.
    std::shared_future<bool> stop(const std::string& reason, StopWritten written = {});
    // Deletes the folder, on the session's writer thread: once the tracks are
    // closed, in place of the record when the stop's writes had not written
    // it yet. The future is ready once the folder is gone, with false:
    // nothing of the recording is kept.
    std::shared_future<bool> discard();
    // Waits at most `limit` until the writes handed to the session's writer
    // thread so far are done; true when they are.
    bool drainWrites(std::chrono::milliseconds limit);
    // Calls `done` on the main thread once the start has settled: the
    // microphone captures (its first audio is in; the system track may
    // begin later, placed by its own start), or both tracks are made, or
    // the recording fell through (after `onMicrophoneFailed` has been
    // told), or it was stopped. The disk is not waited for: capture begins
    // at once.
    void whenStarted(std::function<void()> done);

    // The tick's work: track liveness, call following, route check.
    void checkTrackLiveness(Time now);

    // AutoRecordedSession
    Time startedAt() const override { return startedAt_; }
    Trigger trigger() const override { return trigger_; }
    std::optional<Time> micLastSoundAt() const override;
    std::optional<Time> systemLastSoundAt() const override;
    bool levelsMeasurable() const override;

    // The session's folder once its writer has made it; nothing before.
    std::optional<std::filesystem::path> dir() const;
    // Calls `made` on the main thread once the folder is made (at once when
    // it is), with its path; never when it can't be made.
    void whenFolderMade(FolderMade made);
    // Hands `write` to the session's writer thread, which runs it with the
    // meeting the session holds once its manifest makes the folder ours, in
    // order with the session's own writes: handed over before `stop`, it
    // comes before the stop's record, and the end of the process waits for
    // it as for that record. Never run when the folder can't be made or
    // never became a meeting of ours.
    void writeIntoFolder(FolderWrite write);
    const MeetingContext& context() const { return context_; }
    // The calendar's meeting of the recording, as the calendar answers
    // after the start (none: the calendar holds no meeting for it). The
    // manifest and the record carry it from now on; the folder is named
    // after it when its name waited for it (`MeetingContext::awaitsCalendar`)
    // and it came within `namingWait`, else the folder keeps its name.
    // Nothing once the recording has stopped.
    void learnMeeting(const std::optional<CalendarMeeting>& meeting);
    // How long a folder's name waits for the calendar's answer at most; the
    // capture meanwhile goes on, its audio held by the tracks' writers.
    static constexpr std::chrono::seconds namingWait{15};
    bool isPaused() const { return isPaused_; }
    bool stopped() const { return stopped_; }
    const std::vector<std::string>& tapFamilies() const { return tapFamilies_; }
    const std::set<std::string>& stalledTracks() const { return trackStalled_; }
    // Lists the audio processes for call following (the sound server's by default).
    std::function<std::optional<std::vector<AudioProcesses::Process>>()> listProcesses;

    // Writes the manifest or the record so that after a crash the destination
    // holds its old or its complete new content, never into a folder that is
    // gone (a discarded session is not made anew). Throws platform::FileError.
    static void writeAtomically(const std::string& bytes, const platform::OpenFolder& folder, std::string_view name);
    static nlohmann::json startOffsets(std::optional<Time> mic, std::optional<Time> system);
    static void reportMetaFailure(const std::string& error, const std::filesystem::path& dir);
    // The folder name of a session started at `time` (local time) with `suffix`.
    static std::string baseName(Time time, const std::optional<std::string>& suffix);

    // Folders that still carry a manifest and no record, in name order.
    static std::vector<RecordingInProgress> inProgress(const std::filesystem::path& root);
    // Finishes folders whose recording process is gone; the folders finished.
    static std::vector<std::filesystem::path> recoverInterrupted(const std::filesystem::path& root,
                                                                 const WriteFile& writeFile = writeAtomically);
    // One pass of that recovery. A folder another process keeps locked is
    // waited for at most `lockWait` and then left for a later pass: it is
    // among the deferred, for the caller to report and try again (the
    // function above logs each one).
    struct Recovery {
        std::vector<std::filesystem::path> recovered;
        std::vector<std::filesystem::path> deferred;
    };
    static Recovery recoverInterruptedPass(const std::filesystem::path& root, std::chrono::milliseconds lockWait,
                                           const WriteFile& writeFile = writeAtomically);

private:
    struct Stopping;
    struct StopWrites;
    // The manifest's content: its owner (this process) and its phase,
    // "recording", or "stopping" with the stop's record under "meta".
    nlohmann::json manifestObject(const std::optional<nlohmann::json>& stopRecord);
    // Hands the manifest's rewrite to the writer thread, with what is known
    // of the meeting now.
    void writeManifest();
    struct TrackStarts;
    struct PendingManifest;
    // The stop's writes once the tracks are closed; whether the record was written.
    static bool writeStop(StopWrites& writes, Stopping& stopping);
    // Takes the folder away on the writer thread, once the tracks are closed.
    void abandonFolder(TrackClosed mic, TrackClosed system);
    // A track or the folder could not come up: both tracks stop, the folder
    // is abandoned and the creator is told. Nothing once a stop has begun.
    void recordingFailed(const StartFailure& failure);
    // A failure handler for the recorders, told on the main thread.
    std::function<void(std::exception_ptr)> failureOf(StartFailure::Kind kind);
    void stopTick();
    void followCallApp(Time now);
    std::string systemAudioText(const TrackScope& scope) const;
    Time now() const { return now_(); }

    // The name the folder is to take, shared with the writer's job that
    // makes it.
    struct Naming;
    std::shared_ptr<Naming> naming_;
    // The folder as its writer makes it, shared with the session's jobs.
    struct Folder;
    std::shared_ptr<Folder> folder_;
    // The folder itself, held open by the writer from its making to the
    // session's last write: every write of the session goes through it.
    struct Held;
    // The folder, once made; for writes into it, which run after its making.
    static std::shared_ptr<Held> folderMade(const std::shared_future<std::shared_ptr<Held>>& made);
    // Writes the folder, its manifest and its record. Made first and gone
    // last: the session's jobs keep nothing of it.
    std::unique_ptr<RecordingWrites> writes_;
    // Ready once the folder is made, with the folder held, or with why it
    // could not be; the writer thread's jobs read it after its making.
    std::shared_future<std::shared_ptr<Held>> folderMade_;
    Time startedAt_;
    MeetingContext context_;
    Trigger trigger_;
    bool stopped_ = false;
    bool started_ = false;
    bool abandoned_ = false;
    std::unique_ptr<MicTrackRecorder> mic_;
    std::unique_ptr<SystemTrackRecorder> system_;
    WriteFile writeFile_;
    Now now_;
    std::unique_ptr<QTimer> watchdog_;
    std::map<std::string, int64_t> trackSize_;
    std::map<std::string, Time> trackLastGrew_;
    std::set<std::string> trackStalled_;
    std::set<std::string> trackEverStalled_;
    std::vector<std::string> tapFamilies_;
    bool farEndWarningShown_ = false;
    double pausedFor_ = 0;
    std::optional<Time> pausedSince_;
    bool isPaused_ = false;
    // Which tracks' starts a manifest on the disk holds: a track's writer
    // puts no audio into the track before (TrackStarts). The manifest as the
    // recorders' starts and the meeting make it, followed on the writer
    // thread (PendingManifest).
    std::shared_ptr<TrackStarts> trackStarts_;
    std::shared_ptr<PendingManifest> pendingManifest_;
    std::shared_ptr<Stopping> stopping_;
    // Who waits for the start to settle, and how far it got.
    struct StartWatch;
    std::shared_ptr<StartWatch> startWatch_;
    static void settle(const std::shared_ptr<StartWatch>& watch);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scribwell
