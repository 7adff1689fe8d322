#include "platform/fs/JsonText.h"
#include "scribwell/core/Recording/RecordingSession.h"

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <set>
#include <cmath>
#include <ctime>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/OpenFolder.h"
#include "platform/mainloop/MainQueue.h"
#include "platform/mainloop/WholeSeconds.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Sessions/BeginningFolder.h"
#include "scribwell/core/Recording/RecordingFolder.h"
#include "scribwell/core/Sessions/OwedArchive.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionSettings.h"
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

// Text of a duration in whole seconds, fraction dropped toward zero.
int64_t wholeSeconds(std::chrono::duration<double> d) { return static_cast<int64_t>(std::trunc(d.count())); }

fs::path nameNumber(const fs::path& root, const std::string& base, int n) {
    return n == 1 ? root / base : root / (base + "-" + std::to_string(n));
}

// How many numbered names a start tries before it gives up.
constexpr int namesTried = 10000;

// Why a start can't make its folder when the disk has no room: what the
// user reads, naming the disk.
std::string noRoomForFolder(const fs::path& root) {
    return localised("the disk that holds " + root.string() +
                         " is full, and not even the recording's folder could be made. Free some space and start again.",
                     "диск, на котором находится " + root.string() +
                         ", заполнен, и даже папку записи создать нельзя. Освободите место и начните снова.");
}

bool noRoom(int err) { return err == ENOSPC || err == EDQUOT; }

// Makes the recordings folder, private to the user.
platform::OpenFolder recordingsFolder(const fs::path& root) {
    try {
        platform::createDirectories(root, platform::privateFolderMode);
    } catch (const platform::FileError& e) {
        if (noRoom(e.errorNumber())) throw std::runtime_error(noRoomForFolder(root));
        throw std::runtime_error("can't create the recordings folder " + root.string() + ": " + std::strerror(e.errorNumber()));
    }
    platform::OpenFolder recordings(root);
    if (recordings.errorNumber())
        throw std::runtime_error("can't open the recordings folder " + root.string() + ": " + std::strerror(recordings.errorNumber()));
    return recordings;
}

// On the writer thread: makes the session folder, private to the user, under
// the first free name of `base`, and says which. Every making is exclusive:
// a name taken by anyone (another recording, another program, a file), at
// whatever moment before the making, is passed over for the next number,
// never shared. The folder is marked as the program's until its manifest is
// in (`beginning` holds it meanwhile), so that one left by a copy that ended
// first is known as such and removed. The folder made is opened at once and
// held from then on: should the name lead elsewhere by then, it is passed
// over as a taken one is.
platform::OpenFolder makeSessionFolder(const fs::path& root, const std::string& base, platform::MarkedFolder& beginning) {
    const auto recordings = recordingsFolder(root);
    for (int n = 1; n <= namesTried; ++n) {
        const std::string candidate = nameNumber(root, base, n).filename().string();
        const int err = beginning.make(recordings, candidate);
        if (err == EEXIST) continue;
        if (noRoom(err)) throw std::runtime_error(noRoomForFolder(root));
        if (err) throw std::runtime_error("can't create the session folder " + candidate + ": " + std::strerror(err));
        auto made = OurMeeting::open(recordings, candidate);
        if (!made || platform::MarkedFolder::of(made, BeginningFolder::mode) != platform::MarkedFolder::State::held) continue;
        return made;
    }
    throw std::runtime_error("can't create the session folder " + base + ": every numbered name is taken");
}

// Whether the disk can take a meeting's folder at all, for a start whose
// folder's name waits for the calendar: a folder made and removed at once,
// so that a disk too full for any folder fails the start as it is answered,
// not once the name is known. Marked as the folder of a start is, so that
// one left by a copy killed meanwhile goes at the next start.
void makeSureAFolderFits(const fs::path& root) {
    const auto recordings = recordingsFolder(root);
    const std::string name = ".starting-" + newUuidText();
    platform::MarkedFolder probe = BeginningFolder::held();
    const int err = probe.make(recordings, name);
    if (noRoom(err)) throw std::runtime_error(noRoomForFolder(root));
    if (err == 0) recordings.removeFolder(name);
}

}  // namespace

// The folder the writer made, held open: as made until its manifest is in,
// then as the meeting of ours that manifest makes it. Set on the writer
// thread before anyone else looks at it (the tracks' writers once the
// manifest is in), and not changed after.
struct RecordingSession::Held {
    explicit Held(platform::OpenFolder folder) : made(std::move(folder)) {}
    platform::OpenFolder made;
    std::optional<OurMeeting> meeting;

    const platform::OpenFolder& folder() const { return meeting ? meeting->folder() : made; }
    const fs::path& path() const { return folder().path(); }
};

std::shared_ptr<RecordingSession::Held> RecordingSession::folderMade(const std::shared_future<std::shared_ptr<Held>>& made) {
    try {
        return made.get();
    } catch (...) {
        return nullptr;
    }
}

namespace {

// The record's "started", "ended" and "duration_seconds": those of the
// audio, from the first buffer of the track that began first (`fallback`
// when neither began) to `end`, the stop's moment, where both tracks end.
nlohmann::json audioSpan(std::optional<RecordingSession::Time> mic, std::optional<RecordingSession::Time> system,
                         RecordingSession::Time fallback, RecordingSession::Time end) {
    auto start = mic && system ? std::min(*mic, *system) : mic ? *mic : system ? *system : fallback;
    start = std::min(start, end);
    return {{"started", isoDateText(start)}, {"ended", isoDateText(end)}, {"duration_seconds", wholeSeconds(end - start)}};
}

std::string failureText(RecordingSession::StartFailure::Kind kind, const std::exception_ptr& underlying) {
    using Kind = RecordingSession::StartFailure::Kind;
    switch (kind) {
        case Kind::systemAudio: return "system audio: " + platform::errorText(underlying);
        case Kind::microphone: return "microphone: " + platform::errorText(underlying);
        case Kind::folder: return platform::errorText(underlying);
    }
    return platform::errorText(underlying);
}

}  // namespace

// What the window thread knows of the folder: nothing until the writer has
// made it, and who waits for it meanwhile.
struct RecordingSession::Folder {
    std::mutex mutex;
    std::optional<fs::path> made;
    bool settled = false;
    std::vector<FolderMade> waiting;
    // The recording is abandoned or discarded: its start waits for no room.
    std::atomic<bool> givenUp{false};
    // The folder until its manifest is in (touched on the writer thread).
    platform::MarkedFolder beginning = BeginningFolder::held();

    // On the writer thread, once the making is over: `dir`, or nothing when
    // it failed. Those who wait are told in the order they asked, before
    // anyone who asks later.
    void settle(const std::optional<fs::path>& dir) {
        std::lock_guard lock(mutex);
        settled = true;
        made = dir;
        if (dir)
            for (auto& tell : waiting) platform::MainQueue::post([tell = std::move(tell), at = *dir] { tell(at); });
        waiting.clear();
    }
};

// The part of the folder's name after the date and time: fixed at once,
// or once the calendar has answered, or with what was known once the
// answer is overdue.
struct RecordingSession::Naming {
    std::mutex mutex;
    std::condition_variable told;
    bool settled = true;
    std::optional<std::string> suffix;

    void settle(std::optional<std::optional<std::string>> to = std::nullopt) {
        {
            std::lock_guard lock(mutex);
            if (settled) return;
            settled = true;
            if (to) suffix = std::move(*to);
        }
        told.notify_all();
    }
    // On the writer thread.
    std::optional<std::string> await(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        told.wait_for(lock, limit, [&] { return settled; });
        settled = true;
        return suffix;
    }
};

struct RecordingSession::StartWatch : std::enable_shared_from_this<StartWatch> {
    std::mutex mutex;
    std::condition_variable_any changed;
    int tracksMade = 0;
    bool settled = false;
    // The microphone captures.
    bool captured = false;
    // Whether the disk takes the folder is known (it is made, or it can't
    // be), or no longer waited for.
    bool folderAnswered = false;
    std::vector<std::function<void()>> waiting;

    // Whether the start has settled once the microphone captures: when the
    // folder's question is answered too.
    void capturing() {
        {
            std::lock_guard lock(mutex);
            if (settled) return;
            captured = true;
            if (!folderAnswered) return;
        }
        RecordingSession::settle(shared_from_this());
    }
    // The folder's question is answered (or waited for no longer).
    void folderKnown() {
        bool go;
        {
            std::lock_guard lock(mutex);
            folderAnswered = true;
            go = captured && !settled;
        }
        changed.notify_all();
        if (go) RecordingSession::settle(shared_from_this());
    }
};

namespace {
// How long after its start a start holds its answer for the disk to say
// whether it takes a folder at all: a full disk says so at once, a frozen
// one is not waited for.
constexpr std::chrono::milliseconds folderAnswerWait{400};
}  // namespace

// Which tracks' starts a manifest on the disk holds. A track's writer waits
// here before it puts its first audio into the track, so that a recording
// cut off at any moment (the process killed) leaves a manifest that says
// where each track that holds audio begins: recovery lines them up as the
// stop would have. Open for every track once the recording writes no more
// manifests (its stop's is written, its folder abandoned, the session gone).
struct RecordingSession::TrackStarts {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> recorded;
    bool open = false;

    void record(const std::set<std::string>& names) {
        {
            std::lock_guard lock(mutex);
            recorded.insert(names.begin(), names.end());
        }
        changed.notify_all();
    }
    void openAll() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // On a track writer's thread.
    void waitFor(const std::string& name) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open || recorded.count(name) > 0; });
    }
};

// The manifest while the recording runs: what the window thread knows of
// the meeting, and each track's start as its recorder tells it (on the
// recorder's own thread, at once: the start reaches the manifest whatever
// the window thread is busy with). Each change hands one rewrite to the
// writer thread, which writes the latest: a disk slow to take them never
// leaves an older start behind a newer one. Once written, the tracks whose
// start it holds may write their audio.
struct RecordingSession::PendingManifest : std::enable_shared_from_this<PendingManifest> {
    PendingManifest(RecordingWrites& writes, WriteFile writeFile, std::shared_future<std::shared_ptr<Held>> made,
                    std::shared_ptr<TrackStarts> starts)
        : writes(writes), writeFile(std::move(writeFile)), made(std::move(made)), starts(std::move(starts)) {}

    // Changes what the manifest holds (`change` runs under the lock) and
    // has it rewritten when its starts changed, or always with `force`.
    // Nothing once the recording has ended.
    void update(const std::function<void()>& change, bool force) {
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            change();
            auto started = startedNow();
            auto offsets = offsetsNow();
            if (!force && offsets == offsetsHanded && started == startedHanded) return;
            offsetsHanded = std::move(offsets);
            startedHanded = std::move(started);
            if (posted) return;
            posted = true;
        }
        writes.post([self = shared_from_this()] { self->writeNow(); });
    }
    // The recording writes no more of these manifests.
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
    }

    std::mutex mutex;
    // The manifest without the tracks' starts.
    nlohmann::json base;
    std::optional<Time> mic, system;

private:
    std::set<std::string> startedNow() const {
        std::set<std::string> started;
        if (mic) started.insert("mic");
        if (system) started.insert("system");
        return started;
    }
    nlohmann::json offsetsNow() const { return mic || system ? startOffsets(mic, system) : nlohmann::json(); }

    // On the writer thread.
    void writeNow() {
        nlohmann::json manifest;
        std::set<std::string> started;
        {
            std::lock_guard lock(mutex);
            posted = false;
            manifest = base;
            if (mic || system) manifest["start_offset_ms"] = offsetsNow();
            started = startedNow();
        }
        const auto held = folderMade(made);
        if (!held) {
            // No folder, no track: nothing for the writers to wait for.
            starts->openAll();
            return;
        }
        // Written, refused (a disk that refuses the manifest refuses their
        // audio too) or failed in any other way, the tracks whose start it
        // holds go on: no error here holds their audio back.
        struct GoOn {
            TrackStarts& starts;
            const std::set<std::string>& started;
            ~GoOn() { starts.record(started); }
        } goOn{*starts, started};
        RecordingFolder::rewrite(held->folder(), manifest, writeFile);
    }

    RecordingWrites& writes;
    const WriteFile writeFile;
    const std::shared_future<std::shared_ptr<Held>> made;
    const std::shared_ptr<TrackStarts> starts;
    nlohmann::json offsetsHanded;
    std::set<std::string> startedHanded;
    bool posted = false;
    bool ended = false;
};

void RecordingSession::settle(const std::shared_ptr<StartWatch>& watch) {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(watch->mutex);
        watch->settled = true;
        waiting.swap(watch->waiting);
    }
    watch->changed.notify_all();
    for (auto& done : waiting) platform::MainQueue::post(std::move(done));
}

void RecordingSession::whenStarted(std::function<void()> done) {
    if (!done) return;
    {
        std::lock_guard lock(startWatch_->mutex);
        if (!startWatch_->settled && !stopped_ && !abandoned_) {
            startWatch_->waiting.push_back(std::move(done));
            return;
        }
    }
    platform::MainQueue::post(std::move(done));
}

RecordingSession::StartFailure::StartFailure(Kind kind, std::exception_ptr underlying)
    : std::runtime_error(failureText(kind, underlying)), kind_(kind), underlying_(std::move(underlying)) {}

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
    : naming_(std::make_shared<Naming>()),
      folder_(std::make_shared<Folder>()),
      writes_(std::make_unique<RecordingWrites>("recording-disk")),
      context_(std::move(context)),
      trigger_(trigger),
      mic_(mic ? std::move(mic) : makeDefaultMicRecorder()),
      system_(system ? std::move(system) : makeDefaultSystemRecorder()),
      writeFile_(std::move(writeFile)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })),
      trackStarts_(std::make_shared<TrackStarts>()),
      startWatch_(std::make_shared<StartWatch>()) {
    startedAt_ = now_();
    tapFamilies_ = context_.appFamilies;
    listProcesses = [] { return AudioProcesses::all(); };

    // The writer names and makes the folder; nothing here waits for it. A
    // name that waits for the calendar waits on the writer's thread.
    naming_->suffix = context_.folderSuffix();
    naming_->settled = !context_.awaitsCalendar;
    // The start is answered once the microphone captures and the disk has
    // said whether it takes a folder at all (one that can't settles it with
    // the failure), or a moment after the start, whichever comes first: a
    // full disk is told as the start's answer, a frozen one holds nothing.
    platform::DetachedWork::start([watch = startWatch_, by = std::chrono::steady_clock::now() + folderAnswerWait](std::stop_token stop) {
        {
            std::unique_lock lock(watch->mutex);
            watch->changed.wait_until(lock, stop, by, [&] { return watch->folderAnswered || watch->settled; });
        }
        watch->folderKnown();
    });
    auto made = std::make_shared<std::promise<std::shared_ptr<Held>>>();
    folderMade_ = made->get_future().share();
    pendingManifest_ = std::make_shared<PendingManifest>(*writes_, writeFile_, folderMade_, trackStarts_);
    std::weak_ptr<bool> alive = alive_;
    writes_->post([this, root, started = startedAt_, naming = naming_, made, folder = folder_, alive,
                   awaitsName = context_.awaitsCalendar, watch = startWatch_] {
        try {
            // A name that waits for the calendar asks the disk first.
            if (awaitsName) {
                makeSureAFolderFits(root);
                watch->folderKnown();
            }
            auto held = std::make_shared<Held>(makeSessionFolder(root, baseName(started, naming->await(namingWait)), folder->beginning));
            watch->folderKnown();
            const fs::path dir = held->path();
            made->set_value(std::move(held));
            folder->settle(dir);
        } catch (...) {
            const auto error = std::current_exception();
            made->set_exception(error);
            folder->settle(std::nullopt);
            std::cerr << platform::errorText(error) << "\n";
            platform::MainQueue::post([this, alive, error] {
                auto token = alive.lock();
                if (token && *token && started_) recordingFailed(StartFailure(StartFailure::Kind::folder, error));
            });
            // After the failure, on the window thread's queue: the start's
            // answer says it.
            watch->folderKnown();
        }
    });
}

std::optional<fs::path> RecordingSession::dir() const {
    std::lock_guard lock(folder_->mutex);
    return folder_->made;
}

void RecordingSession::whenFolderMade(FolderMade made) {
    if (!made) return;
    std::lock_guard lock(folder_->mutex);
    if (!folder_->settled)
        folder_->waiting.push_back(std::move(made));
    else if (folder_->made)
        platform::MainQueue::post([made = std::move(made), at = *folder_->made] { made(at); });
}

void RecordingSession::writeIntoFolder(FolderWrite write) {
    if (!write) return;
    writes_->post([write = std::move(write), made = folderMade_] {
        if (const auto held = folderMade(made); held && held->meeting) write(*held->meeting);
    });
}

RecordingSession::~RecordingSession() {
    *alive_ = false;
    naming_->settle();
    stopTick();
    // The recorders' writers finish their tracks without the session.
    pendingManifest_->end();
    trackStarts_->openAll();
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
    m["files"] = RecordingManifest::trackFiles();
    m["trigger"] = rawValue(trigger_);
    // The owner in every phase: a recovery finishes the folder only once
    // this process has ended, whatever phase it names.
    m.update(RecordingManifest::thisOwner());
    m["phase"] = RecordingManifest::rawValue(stopRecord ? RecordingManifest::Phase::stopping : RecordingManifest::Phase::recording);
    if (stopRecord) m["meta"] = *stopRecord;
    if (context_.title) m["title"] = *context_.title;
    const nlohmann::json fields = context_.metaFields();
    for (auto& [key, value] : fields.items())
        if (!m.contains(key)) m[key] = value;
    auto micFirst = mic_->firstBufferAt();
    auto systemFirst = system_->firstBufferAt();
    if (micFirst || systemFirst) m["start_offset_ms"] = startOffsets(micFirst, systemFirst);
    return m;
}

void RecordingSession::learnMeeting(const std::optional<CalendarMeeting>& meeting) {
    if (stopped_ || abandoned_) return;
    const MeetingContext learnt(meeting, context_.app, context_.appFamilies);
    context_.title = learnt.title;
    context_.attendees = learnt.attendees;
    context_.link = learnt.link;
    context_.scheduledStart = learnt.scheduledStart;
    context_.scheduledEnd = learnt.scheduledEnd;
    context_.meetingId = learnt.meetingId;
    context_.awaitsCalendar = false;
    naming_->settle(std::optional<std::optional<std::string>>(std::in_place, context_.folderSuffix()));
    if (started_) writeManifest();
}

void RecordingSession::writeManifest() {
    auto base = manifestObject(std::nullopt);
    base.erase("start_offset_ms");
    pendingManifest_->update([&] { pendingManifest_->base = std::move(base); }, true);
}

void RecordingSession::abandonFolder(TrackClosed mic, TrackClosed system) {
    abandoned_ = true;
    naming_->settle();
    folder_->givenUp = true;
    // The tracks' writers let go without waiting for a manifest.
    pendingManifest_->end();
    trackStarts_->openAll();
    writes_->post([made = folderMade_, mic, system] {
        // The tracks' writers let go of the folder first.
        mic.wait();
        system.wait();
        if (const auto held = folderMade(made)) RecordingFolder::abandoned(held->folder());
    });
}

std::function<void(std::exception_ptr)> RecordingSession::failureOf(StartFailure::Kind kind) {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, kind](std::exception_ptr error) {
        // Delivered on the main thread; the session may be gone by then.
        auto token = alive.lock();
        if (!token || !*token) return;
        recordingFailed(StartFailure(kind, error));
    };
}

void RecordingSession::start(const std::string& systemAudioScope) {
    started_ = true;
    TrackScope scope = (systemAudioScope == "app" && !tapFamilies_.empty()) ? TrackScope::of(tapFamilies_) : TrackScope::everything();
    // The manifest and the room for the stop's record come before the
    // tracks are made, so a folder that holds audio always says it is a
    // recording: a manifest the disk refuses fails the start as a folder
    // that can't be made does, and no track is made. The capture does not
    // wait for them: its writers hold the audio until the tracks can be made.
    auto ready = std::make_shared<std::promise<std::shared_ptr<Held>>>();
    std::shared_future<std::shared_ptr<Held>> tracksMayBegin = ready->get_future().share();
    std::weak_ptr<bool> alive = alive_;
    writes_->post([this, alive, manifest = manifestObject(std::nullopt), writeFile = writeFile_, made = folderMade_, ready,
                   folder = folder_] {
        std::shared_ptr<Held> held;
        try {
            held = made.get();
        } catch (...) {
            // Told by the folder's making.
            ready->set_exception(std::current_exception());
            return;
        }
        // A disk with no room for the manifest yet holds the recording as a
        // disk that fills later does: the capture goes on, the tracks'
        // audio waits in their writers' memory, the user hears that the
        // disk is full, and the manifest and the tracks are written once
        // there is room. Only the end of the program, or a recording given
        // up, ends the wait.
        std::optional<TrackWriteReport> fullDisk;
        try {
            for (;;) {
                try {
                    RecordingFolder::begin(held->folder(), manifest, writeFile);
                    folder->beginning.unmark();
                    // Its manifest makes the folder held a meeting of ours:
                    // every act from here on takes it as such.
                    held->meeting = OurMeeting::judge(std::move(held->made));
                    break;
                } catch (const RecordingFolder::NoRoom&) {
                    if (!TrackWriter::mayWaitForRoom() || folder->givenUp) throw;
                    if (!fullDisk) {
                        fullDisk.emplace("recording", held->path() / manifestName);
                        fullDisk->noRoomToBegin();
                    }
                    std::this_thread::sleep_for(platform::TrackFile::retryInterval);
                }
            }
            if (fullDisk) fullDisk->closed();
        } catch (...) {
            const auto error = std::current_exception();
            std::cerr << platform::errorText(error) << "\n";
            // Nothing was written into the folder: it goes now, whatever
            // becomes of the rest of the recording.
            if (fullDisk) RecordingFolder::abandoned(held->folder());
            ready->set_exception(error);
            platform::MainQueue::post([this, alive, error] {
                auto token = alive.lock();
                if (token && *token) recordingFailed(StartFailure(StartFailure::Kind::folder, error));
            });
            return;
        }
        ready->set_value(std::move(held));
    });
    // Each track is made in the folder once it says it is a recording, and
    // says once that it is made; with both, the start has settled.
    // Each track's first audio goes into it once the manifest says where
    // the track begins.
    auto readyFor = [this, tracksMayBegin](const std::string& track) {
        auto told = std::make_shared<std::atomic<bool>>(false);
        // The tracks are made in the folder held itself, wherever it stands
        // by then; the held folder lives as long as the tracks' makers.
        return FolderReady(
            [tracksMayBegin]() -> std::shared_ptr<const platform::OpenFolder> {
                const auto held = tracksMayBegin.get();
                return {held, &held->folder()};
            },
            [watch = startWatch_, told] {
                if (told->exchange(true)) return;
                bool both;
                {
                    std::lock_guard lock(watch->mutex);
                    both = ++watch->tracksMade == 2;
                }
                if (both) settle(watch);
            },
            [starts = trackStarts_, track] { starts->waitFor(track); });
    };
    // Each track tells, on its own thread, when its start is known and when
    // it moves: the manifest holds the offsets from the moment a track has
    // begun, should the recording end in its first seconds, and its audio
    // goes into the track once it does. Once the microphone captures (its
    // first audio is in, whether or not where it begins is known yet) the
    // start has settled, whatever the disk and the speakers do: the system
    // track may begin later (speakers nobody listens to may wake slowly)
    // and is placed by its own start.
    {
        auto base = manifestObject(std::nullopt);
        base.erase("start_offset_ms");
        pendingManifest_->update([&] { pendingManifest_->base = std::move(base); }, false);
    }
    mic_->watchCapture([watch = startWatch_] { watch->capturing(); });
    system_->watchStart([pending = pendingManifest_, system = system_.get()] {
        pending->update([&] { pending->system = system->firstBufferAt(); }, false);
    });
    mic_->watchStart([pending = pendingManifest_, mic = mic_.get(), watch = startWatch_] {
        pending->update([&] { pending->mic = mic->firstBufferAt(); }, false);
        watch->capturing();
    });
    try {
        system_->start("system.caf", scope, readyFor("system"), failureOf(StartFailure::Kind::systemAudio));
    } catch (...) {
        auto error = std::current_exception();
        stopped_ = true;
        abandonFolder(TrackWriter::finished(), TrackWriter::finished());
        throw StartFailure(StartFailure::Kind::systemAudio, error);
    }
    mic_->start("mic.caf", tapFamilies_, failureOf(StartFailure::Kind::microphone), readyFor("mic"));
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

void RecordingSession::recordingFailed(const StartFailure& failure) {
    if (stopped_ || abandoned_) return;
    stopTick();
    const Time end = now();
    TrackClosed micClosed = TrackWriter::finished(), systemClosed = TrackWriter::finished();
    try {
        systemClosed = system_->stop(end);
        micClosed = mic_->stop(end);
    } catch (...) {
    }
    abandonFolder(micClosed, systemClosed);
    // Whoever waits for the start hears of it after the failure is told;
    // the session may be gone by then.
    const auto watch = startWatch_;
    if (onMicrophoneFailed) onMicrophoneFailed(failure);
    settle(watch);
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
    bool discard = false;
};

// What the stop's writes need, taken from the session at the stop: they may
// outlive it.
struct RecordingSession::StopWrites {
    // The folder held, and its name (for the log and the user).
    std::shared_ptr<Held> held;
    fs::path dir;
    nlohmann::json record;
    nlohmann::json manifest;
    std::set<std::string> stalled;
    Time end;
    WriteFile writeFile;
    TrackClosed mic;
    TrackClosed system;
    std::shared_ptr<TrackStarts> starts;
};

std::shared_future<bool> RecordingSession::stop(const std::string& reason, StopWritten written) {
    if (stopped_ || abandoned_) {
        // Nothing of this recording is left to write.
        std::promise<bool> nothing;
        nothing.set_value(false);
        if (written) platform::MainQueue::post([written = std::move(written), dir = dir()] { written(false, dir); });
        return nothing.get_future().share();
    }
    stopped_ = true;
    // The record says what is known of the meeting now, and so does the
    // folder's name.
    naming_->settle();
    // The stop's own manifest follows: no other.
    pendingManifest_->end();
    settle(startWatch_);
    stopTick();
    if (pausedSince_) resume();
    // The stop's moment: both tracks end there, however long stopping the
    // first takes before the second. Neither waits for the disk: each
    // track's writer finishes its track.
    const Time end = now();
    mic_->endAt(end);
    system_->endAt(end);
    TrackClosed micClosed = mic_->stop(end);
    TrackClosed systemClosed = system_->stop(end);

    const auto micFirst = mic_->firstBufferAt(), systemFirst = system_->firstBufferAt();
    nlohmann::json record = audioSpan(micFirst, systemFirst, startedAt_, end);
    record["files"] = RecordingManifest::trackFiles();
    record["start_offset_ms"] = startOffsets(micFirst, systemFirst);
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

    StopWrites writes{{}, {}, record, manifestObject(record), trackEverStalled_, end, writeFile_, micClosed, systemClosed, trackStarts_};
    auto stopping = std::make_shared<Stopping>();
    stopping_ = stopping;
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future().share();
    // After every write handed over before it (the folder's making and the
    // manifest's above all), on the session's writer thread: the stop waits
    // for the folder there.
    writes_->post([writes = std::move(writes), stopping, promise, written = std::move(written), made = folderMade_]() mutable {
        bool saved = false;
        const auto held = folderMade(made);
        // Without a folder there is no track to wait for.
        if (!held) writes.starts->openAll();
        try {
            if (held) {
                writes.held = held;
                writes.dir = held->path();
                saved = writeStop(writes, *stopping);
            }
        } catch (const std::exception& e) {
            writes.starts->openAll();
            std::cerr << "couldn't finish the recording in " << writes.dir.filename().string() << ": " << e.what() << "\n";
        }
        // The word to the window thread is on its queue before anyone
        // waiting on the future goes on.
        std::optional<fs::path> dir;
        if (held) dir = held->path();
        if (written) platform::MainQueue::post([written = std::move(written), saved, dir] { written(saved, dir); });
        promise->set_value(saved);
    });
    return future;
}

bool RecordingSession::writeStop(StopWrites& writes, Stopping& stopping) {
    const fs::path& dir = writes.dir;
    // Every write of the stop goes into the folder held since its making,
    // however long it waits for room: never into whatever stands under its
    // name by then.
    const platform::OpenFolder& folder = writes.held->folder();
    // With transcription off the meeting's archive is the whole of its
    // road: the record says it is owed, so that a start makes it should this
    // run end before it does. Read here, off the window thread.
    if (!session_settings::transcriptionEnabled()) {
        writes.record[OwedArchive::key] = "owed";
        if (auto meta = writes.manifest.find("meta"); meta != writes.manifest.end() && meta->is_object())
            (*meta)[OwedArchive::key] = "owed";
    }
    // The folder says that it is stopping, and holds the stop's record so
    // far: should the process end before the tracks are closed, the next
    // start finishes it as this stop. Where even that can't be written the
    // manifest still says it records, and the next start finishes it as a
    // recording cut off; the record's own write says what the disk refuses.
    RecordingFolder::stopping(folder, writes.manifest, writes.writeFile);
    // That manifest says where both tracks begin: the rest of their audio
    // goes in now, whatever came of it.
    writes.starts->openAll();
    // A disk with no room holds the tracks' last audio in their writers'
    // memory until there is room, however long that takes. Meanwhile the
    // folder says that the meeting waits for room, with the stop's record so
    // far (in the room set aside where the disk has none).
    bool toldWaiting = false;
    for (const TrackClosed* track : {&writes.mic, &writes.system}) {
        while (!toldWaiting && track->wait_for(platform::TrackFile::retryInterval) != std::future_status::ready) {
            if (!TrackWriteReport::waitsForRoom(dir)) continue;
            nlohmann::json waiting = writes.manifest;
            waiting["phase"] = RecordingManifest::rawValue(RecordingManifest::Phase::waiting);
            RecordingFolder::waiting(folder, waiting, writes.writeFile);
            toldWaiting = true;
        }
    }
    // Everything the recorders held is in the tracks, or beside them, or
    // counted: what the tracks lack is known now.
    const TrackOutcome mic = writes.mic.get();
    const TrackOutcome system = writes.system.get();
    {
        // A discard meanwhile takes the folder right after this.
        std::lock_guard lock(stopping.mutex);
        if (stopping.discard) return false;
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
    if (!unwritten.empty()) {
        record["unwritten_ms"] = unwritten;
        // Said where the user looks as the record counts it; above all when
        // the program ends while the audio waits in memory for room.
        std::string lost;
        for (const auto& [name, ms] : unwritten.items()) lost += (lost.empty() ? "" : ", ") + name + " " + std::to_string(ms.get<int64_t>()) + " ms";
        std::cerr << dir.filename().string() << ": audio no disk took is lost — " << lost
                  << (TrackWriter::mayWaitForRoom() ? "" : " (Vesk ended while it waited in memory for room on the disk)") << "\n";
    }

    std::string failure;
    const bool saved = RecordingFolder::finished(folder, record, writes.end, writes.writeFile, &failure);
    if (!saved) {
        // The record waits in the manifest, which says so: this copy writes
        // it once the disk has room, and, should it end first, the next
        // start's recovery does.
        reportMetaFailure(failure, dir);
        writes.manifest["meta"] = record;
        writes.manifest["phase"] = RecordingManifest::rawValue(RecordingManifest::Phase::waiting);
        RecordingFolder::waiting(folder, writes.manifest, writes.writeFile);
    }
    std::lock_guard lock(stopping.mutex);
    return saved && !stopping.discard;
}

std::shared_future<bool> RecordingSession::discard() {
    folder_->givenUp = true;
    naming_->settle();
    if (stopping_) {
        // A stop whose record is not written yet writes none.
        std::lock_guard lock(stopping_->mutex);
        stopping_->discard = true;
    }
    auto gone = std::make_shared<std::promise<bool>>();
    auto future = gone->get_future().share();
    // After the stop's writes, which wait for the tracks to be closed.
    writes_->post([made = folderMade_, gone] {
        if (const auto held = folderMade(made)) RecordingFolder::abandoned(held->folder());
        gone->set_value(false);
    });
    return future;
}

bool RecordingSession::drainWrites(std::chrono::milliseconds limit) { return writes_->drain(limit); }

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
