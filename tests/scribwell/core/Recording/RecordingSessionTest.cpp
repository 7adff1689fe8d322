// The session's folder, manifest, record and watchdog, with recorders that
// capture nothing and a clock the test moves.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Recording/RecordingFinisher.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Recording/FakeRecorders.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/scribwell/core/Recording/NoRoomToGrow.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace recordingtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

nlohmann::json readJson(const fs::path& path) {
    auto text = platform::readFile(path);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// Whether `holds` comes true within `limit`, looked at every few milliseconds.
bool comesTrue(const std::function<bool()>& holds, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The folder as the next start finds it: the copy that stopped the
// recording has ended (its manifest names a process that is gone).
void asIfThisCopyEnded(const fs::path& dir) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    for (const char* name : {RecordingManifest::name, RecordingManifest::reserveName, RecordingManifest::secondReserveName}) {
        auto text = platform::readFile(dir / name);
        auto manifest = text ? platform::parseJson(*text) : nlohmann::json();
        if (!manifest.is_object()) continue;
        manifest["pid"] = gone;
        std::ofstream(dir / name, std::ios::trunc) << manifest.dump();
    }
}

class RecordingSessionTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    fs::path root = temp / "Recordings";
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[this](const UserNotice& n) { notices.push_back(n); }};
    RecordingSession::Time clock = std::chrono::system_clock::from_time_t(1'750'000'000);
    FakeMic* mic = nullptr;
    FakeSystem* system = nullptr;

    // A session whose writes are done before it goes: they may use what the
    // test holds.
    struct WritesDone {
        void operator()(RecordingSession* session) const {
            session->drainWrites(std::chrono::seconds(30));
            delete session;
        }
    };
    using Session = std::unique_ptr<RecordingSession, WritesDone>;

    Session make(MeetingContext context = {}, RecordingSession::WriteFile write = RecordingSession::writeAtomically,
                 RecordingTrigger trigger = RecordingTrigger::manual) {
        auto m = std::make_unique<FakeMic>();
        auto s = std::make_unique<FakeSystem>();
        mic = m.get();
        system = s.get();
        return Session(new RecordingSession(root, std::move(context), trigger, std::move(m), std::move(s), std::move(write),
                                            [this] { return clock; }));
    }
    // Starts it, and waits for what the start hands to the writer thread
    // (the folder, the manifest).
    static void begin(RecordingSession& session, const std::string& scope) {
        session.start(scope);
        ASSERT_TRUE(session.drainWrites(std::chrono::seconds(30)));
    }
    // The session's folder, which its writer has made by now.
    static fs::path folderOf(const RecordingSession& session) {
        const auto dir = session.dir();
        EXPECT_TRUE(dir) << "the session has no folder";
        return dir.value_or(fs::path());
    }
    // A session whose writer has made its folder.
    Session made(MeetingContext context = {}) {
        auto session = make(std::move(context));
        EXPECT_TRUE(session->drainWrites(30s));
        return session;
    }
    // The track's writer reports `frames` more in the track.
    static void grow(recordingtest::FakeState& track, int64_t frames) { track.trackFrames = track.trackFrames.value_or(0) + frames; }
};

TEST_F(RecordingSessionTest, NamesFoldersByStartAndContextWithNumbersForRepeats) {
    MeetingContext context;
    context.title = "Plan";
    context.app = "Zoom";
    auto a = made(context), b = made(context), c = made(context);
    std::string base = RecordingSession::baseName(clock, std::string("Plan (Zoom)"));
    EXPECT_EQ(folderOf(*a), root / base);
    EXPECT_EQ(folderOf(*b), root / (base + "-2"));
    EXPECT_EQ(folderOf(*c), root / (base + "-3"));
    EXPECT_EQ(folderOf(*made()).filename().string(), RecordingSession::baseName(clock, std::nullopt));
    EXPECT_EQ(RecordingSession::baseName(clock, std::nullopt).size(), std::string("yyyy.MM.dd-HHmm").size());
}

// The folder's making, held by the kernel: `mkdirat` calls into the
// recordings folder wait while `holding` is set, and each at least `slowness`.
// `meanwhile` is told the name of each making before it is let go.
struct HeldMaking {
    fs::path root;
    std::atomic<bool> holding{false};
    std::chrono::milliseconds slowness{0};
    std::function<void(const std::string&)> meanwhile;
    std::atomic<int> held{0};
    std::atomic<bool> heldTooLong{false};
    const std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::now() + 60s;

    void run(const std::function<void()>& work) {
        testsupport::SyscallGate::run({SYS_mkdirat}, work, [this](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (call.path != root) return answer;
            ++held;
            if (meanwhile) meanwhile(reinterpret_cast<const char*>(call.args[1]));
            const auto due = std::chrono::steady_clock::now() + slowness;
            answer.ready = [this, due] {
                if (std::chrono::steady_clock::now() >= giveUpAt) return heldTooLong = true;
                return !holding && std::chrono::steady_clock::now() >= due;
            };
            return answer;
        });
    }
};

// A folder under the start's own name (a meeting recorded earlier in the
// same minute, a folder of the user's own) is passed over, and so is one
// another program makes under the next name while the disk is slow to make
// the folder: the start never fails over a name, the recording lands under
// the first name free, and nothing is written into anyone else's folder.
TEST_F(RecordingSessionTest, AStartOnASlowDiskPassesOverEveryNameTakenMeanwhile) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    const std::string base = RecordingSession::baseName(clock, std::nullopt);
    struct Case {
        const char* what;
        bool takenWhileMaking;
        std::string landsIn;
    } cases[] = {
        {"a folder of the same minute", false, base + "-2"},
        {"and another program takes the next name meanwhile", true, base + "-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root / base);
        std::ofstream(root / base / "theirs.txt") << "not a recording";
        HeldMaking making{root};
        making.slowness = 1500ms;
        if (c.takenWhileMaking)
            making.meanwhile = [&](const std::string& name) {
                if (name == base + "-2") fs::create_directory(root / name);
            };
        Session session;
        making.run([&] {
            session = make();
            begin(*session, "everything");
        });
        EXPECT_FALSE(making.heldTooLong);
        ASSERT_EQ(folderOf(*session), root / c.landsIn);
        EXPECT_TRUE(fs::exists(root / c.landsIn / RecordingManifest::name));
        // The tracks are made there.
        EXPECT_EQ(mic->state.folderReady("mic.caf").path(), root / c.landsIn / "mic.caf");
        EXPECT_EQ(system->state.folderReady("system.caf").path(), root / c.landsIn / "system.caf");
        ASSERT_TRUE(session->stop("manual").get());
        EXPECT_TRUE(fs::exists(root / c.landsIn / "meta.json"));
        // Everyone else's folders are as they were.
        EXPECT_EQ(testsupport::readText(root / base / "theirs.txt"), "not a recording");
        EXPECT_EQ(std::distance(fs::directory_iterator(root / base), fs::directory_iterator()), 1);
        if (c.takenWhileMaking) {
            EXPECT_TRUE(fs::is_empty(root / (base + "-2")));
        }
    }
}

// A start while the disk does not answer at all (frozen): the start returns
// while the folder's making is held, having waited for nothing and named no
// folder. The tracks, the stop's record and whatever else goes into the
// folder wait for it, and go where the writer makes it once the disk
// answers: past the folder of the same minute, never into it.
TEST_F(RecordingSessionTest, AStartOnAFrozenDiskNamesNoFolderUntilItsWriterHasMadeOne) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    const std::string base = RecordingSession::baseName(clock, std::nullopt);
    fs::create_directories(root / base);
    std::ofstream(root / base / "theirs.txt") << "not a recording";
    HeldMaking making{root};
    making.holding = true;
    Session session;
    std::optional<std::filesystem::path> toldOfTheStop;
    std::optional<std::filesystem::path> toldOfTheFolder;
    making.run([&] {
        session = make();
        session->start("everything");
        // Returned, with the making held: nothing is named meanwhile.
        EXPECT_TRUE(comesTrue([&] { return making.held.load() > 0; })) << "the folder's making never met the disk";
        EXPECT_EQ(session->dir(), std::nullopt);
        session->whenFolderMade([&](const fs::path& dir) { toldOfTheFolder = dir; });
        auto tracks = std::async(std::launch::async, [&] { return mic->state.folderReady("mic.caf").path(); });
        EXPECT_EQ(tracks.wait_for(0s), std::future_status::timeout);
        clock += 5s;
        auto stopped = session->stop("manual", [&](bool, const std::optional<fs::path>& dir) { toldOfTheStop = dir; });
        EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
        platform::MainQueue::drain();
        EXPECT_EQ(toldOfTheFolder, std::nullopt);
        making.holding = false;
        EXPECT_EQ(tracks.get(), root / (base + "-2") / "mic.caf");
        EXPECT_TRUE(stopped.get());
    });
    EXPECT_FALSE(making.heldTooLong) << "the start waited for the disk";
    platform::MainQueue::drain();
    EXPECT_EQ(session->dir(), root / (base + "-2"));
    EXPECT_EQ(toldOfTheFolder, root / (base + "-2"));
    EXPECT_EQ(toldOfTheStop, root / (base + "-2"));
    EXPECT_EQ(readJson(root / (base + "-2") / "meta.json")["stop_reason"], "manual");
    EXPECT_EQ(testsupport::readText(root / base / "theirs.txt"), "not a recording");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / base), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "a third folder was left";
}

TEST_F(RecordingSessionTest, StartWritesTheManifestAndStopWritesTheRecord) {
    MeetingContext context;
    context.title = "Review";
    context.app = "Zoom";
    context.appFamilies = {"zoom", "firefox"};
    auto session = make(context, RecordingSession::writeAtomically, RecordingTrigger::micActivity);
    begin(*session, "app");
    EXPECT_EQ(system->startedWith, TrackScope::of({"zoom", "firefox"}));
    EXPECT_TRUE(mic->state.started);

    auto manifest = readJson(folderOf(*session) / ".recording.json");
    EXPECT_EQ(manifest["pid"], ::getpid());
    EXPECT_EQ(manifest["pid_start"], RecordingManifest::thisOwner()["pid_start"]);
    EXPECT_EQ(manifest["phase"], "recording");
    EXPECT_EQ(manifest["trigger"], "mic-activity");
    EXPECT_EQ(manifest["title"], "Review");
    EXPECT_EQ(manifest["app"], "Zoom");
    EXPECT_EQ(manifest["files"], (nlohmann::json{{"mic", "mic.caf"}, {"system", "system.caf"}}));
    EXPECT_FALSE(manifest.contains("start_offset_ms"));

    clock += 75s;
    ASSERT_TRUE(session->stop("call-ended").get());
    EXPECT_TRUE(mic->state.stopped && system->state.stopped);
    EXPECT_FALSE(fs::exists(folderOf(*session) / ".recording.json"));
    auto record = readJson(folderOf(*session) / "meta.json");
    EXPECT_EQ(record["duration_seconds"], 75);
    EXPECT_EQ(record["stop_reason"], "call-ended");
    EXPECT_EQ(record["system_audio"], "app: firefox, zoom");
    EXPECT_EQ(record["start_offset_ms"], (nlohmann::json{{"mic", 0}, {"system", 0}}));
    EXPECT_EQ(record["mic_capture"], (nlohmann::json{{"input_device", "fake"}}));
    for (const char* absent : {"paused_seconds", "stalled_tracks", "mic_restarts", "pid"}) EXPECT_FALSE(record.contains(absent)) << absent;
    // Nothing but the record is left of the durable writes.
    for (const auto& entry : fs::directory_iterator(folderOf(*session))) EXPECT_EQ(entry.path().filename(), "meta.json");
}

TEST_F(RecordingSessionTest, ATitleThatIsNotUtf8StillLeavesAManifestAndARecord) {
    MeetingContext context;
    context.title = "Caf\xe9 sync";  // from a calendar file in a legacy encoding
    auto session = make(context, RecordingSession::writeAtomically, RecordingTrigger::manual);
    begin(*session, "app");
    EXPECT_EQ(readJson(folderOf(*session) / ".recording.json")["title"], "Caf\uFFFD sync");
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["title"], "Caf\uFFFD sync");
}

TEST_F(RecordingSessionTest, AppScopeWithoutFamiliesRecordsEverything) {
    auto session = make();
    begin(*session, "app");
    EXPECT_EQ(system->startedWith, TrackScope::everything());
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["system_audio"], "all");
}

TEST_F(RecordingSessionTest, SystemTrackFailureRemovesTheFolder) {
    auto session = make();
    system->failStart = true;
    try {
        begin(*session, "all");
        FAIL() << "start should fail";
    } catch (const RecordingSession::StartFailure& failure) {
        EXPECT_EQ(failure.kind(), RecordingSession::StartFailure::Kind::systemAudio);
        EXPECT_STREQ(failure.what(), "system audio: no tap");
    }
    EXPECT_FALSE(mic->state.started);
    ASSERT_TRUE(session->drainWrites(10s));
    EXPECT_FALSE(fs::exists(folderOf(*session)));
}

// A recording that can't come up after its start (the microphone's capture,
// a track the disk refused, the folder itself, a manifest the disk refused)
// stops both tracks, leaves no folder behind and is told once, however many
// parts of it fail; once a stop has begun, a failure changes nothing. No
// track is made in a folder that doesn't say it is a recording: a crash then
// would leave audio that no one sees.
TEST_F(RecordingSessionTest, ARecordingThatCannotComeUpIsAbandonedAndToldOnceUnlessStopHasBegun) {
    using Kind = RecordingSession::StartFailure::Kind;
    const fs::path usable = root;
    const RecordingSession::WriteFile noManifest = [](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        if (name == RecordingManifest::name) throw std::runtime_error("no space left on the device");
        RecordingSession::writeAtomically(bytes, folder, name);
    };
    struct Case {
        const char* what;
        Kind kind;
        std::string told;
        bool noFolder = false;
        RecordingSession::WriteFile write = RecordingSession::writeAtomically;
    } cases[] = {
        {"the microphone's capture", Kind::microphone, "microphone: device gone"},
        {"the system track", Kind::systemAudio, "system audio: output file creation failed: no room"},
        {"the folder", Kind::folder, "can't create the recordings folder ", true},
        {"the manifest", Kind::folder, "", false, noManifest},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file where the recordings folder would be: no folder can be made.
        root = c.noFolder ? temp / "a file" / "Recordings" : usable;
        if (c.noFolder) temp.write("a file", "");
        auto session = make({}, c.write);
        ASSERT_TRUE(session->drainWrites(30s));
        if (c.told.empty())
            c.told = "can't write the recording manifest in " + folderOf(*session).filename().string() + ": no space left on the device";
        std::vector<std::pair<Kind, std::string>> told;
        session->onMicrophoneFailed = [&](const RecordingSession::StartFailure& f) { told.emplace_back(f.kind(), f.what()); };
        begin(*session, "all");
        if (c.kind == Kind::microphone) mic->onFailure(std::make_exception_ptr(std::runtime_error("device gone")));
        if (c.kind == Kind::systemAudio) system->onFailure(std::make_exception_ptr(std::runtime_error("output file creation failed: no room")));
        platform::MainQueue::drain();
        if (c.kind == Kind::folder) {
            // The tracks are not made either, and say so too: told once all the same.
            EXPECT_THROW(mic->state.folderReady("mic.caf"), std::exception);
            EXPECT_THROW(system->state.folderReady("system.caf"), std::exception);
            mic->onFailure(std::make_exception_ptr(std::runtime_error("mic file creation failed")));
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first, c.kind);
        EXPECT_EQ(told[0].second.rfind(c.told, 0), 0u) << told[0].second;
        if (c.kind == Kind::folder && !c.noFolder) {
            EXPECT_EQ(told[0].second, c.told);
        }
        EXPECT_TRUE(mic->state.stopped && system->state.stopped);
        EXPECT_EQ(mic->state.stoppedAt, system->state.stoppedAt);
        ASSERT_TRUE(session->drainWrites(10s));
        // A folder that was never made is never named.
        const auto noFolderLeft = [&] { return c.noFolder ? !session->dir() : !fs::exists(folderOf(*session)); };
        EXPECT_TRUE(noFolderLeft());
        EXPECT_FALSE(session->stop("manual").get());  // nothing left to stop
        EXPECT_TRUE(noFolderLeft());
    }
    root = usable;

    std::optional<std::string> reported;
    auto later = make();
    later->onMicrophoneFailed = [&](const RecordingSession::StartFailure& f) { reported = f.what(); };
    begin(*later, "all");
    ASSERT_TRUE(later->stop("manual").get());
    mic->onFailure(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(reported, std::nullopt);
    EXPECT_TRUE(fs::exists(folderOf(*later) / "meta.json"));
}

// Whoever asked for a recording hears that it started once the microphone
// captures, whether or not the disk has let the tracks be made yet and
// whether or not the speakers have delivered anything (the system track
// begins later, placed by its own start), or once both tracks are made;
// when it falls through first, only after the failure was told; a stop
// settles the start too. A microphone captures from its first audio on,
// even while where its track begins is not known yet.
TEST_F(RecordingSessionTest, TheStartSettlesOnceTheMicrophoneCapturesOrBothTracksAreMadeOrItFellThrough) {
    std::vector<std::string> heard;
    for (const bool placed : {true, false}) {
        // No track made (the disk holds the folder) and nothing from the
        // speakers: the microphone's capture alone, placed or not yet.
        auto session = make();
        begin(*session, "all");
        session->whenStarted([&] { heard.push_back("settled"); });
        platform::MainQueue::drain();
        EXPECT_TRUE(heard.empty());
        if (placed)
            mic->state.begins(clock + 1s);
        else
            mic->state.captures();
        platform::MainQueue::drain();
        EXPECT_EQ(heard, std::vector<std::string>{"settled"});
        // The speakers deliver later: their track stands at its own start.
        if (!placed) mic->state.begins(clock + 1s);
        system->state.begins(clock + 2s + 700ms);
        ASSERT_TRUE(session->stop("manual").get());
        EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["start_offset_ms"], (nlohmann::json{{"mic", 0}, {"system", 1700}}));
        heard.clear();
    }
    {
        // The speakers alone are not the start.
        auto session = make();
        begin(*session, "all");
        session->whenStarted([&] { heard.push_back("settled"); });
        system->state.begins(clock);
        platform::MainQueue::drain();
        EXPECT_TRUE(heard.empty());
        mic->state.captures();
        platform::MainQueue::drain();
        EXPECT_EQ(heard, std::vector<std::string>{"settled"});
        ASSERT_TRUE(session->stop("manual").get());
    }
    heard.clear();
    {
        auto session = make();
        begin(*session, "all");
        session->whenStarted([&] { heard.push_back("settled"); });
        mic->state.folderReady.tellMade();
        mic->state.folderReady.tellMade();  // a track made again counts once
        platform::MainQueue::drain();
        EXPECT_TRUE(heard.empty());
        system->state.folderReady.tellMade();
        platform::MainQueue::drain();
        EXPECT_EQ(heard, std::vector<std::string>{"settled"});
        session->whenStarted([&] { heard.push_back("later"); });
        platform::MainQueue::drain();
        EXPECT_EQ(heard, (std::vector<std::string>{"settled", "later"}));
        ASSERT_TRUE(session->stop("manual").get());
    }
    heard.clear();
    {
        auto session = make();
        session->onMicrophoneFailed = [&](const RecordingSession::StartFailure&) { heard.push_back("failed"); };
        begin(*session, "all");
        session->whenStarted([&] { heard.push_back("settled"); });
        mic->state.folderReady.tellMade();
        system->onFailure(std::make_exception_ptr(std::runtime_error("output file creation failed: no room")));
        platform::MainQueue::drain();
        EXPECT_EQ(heard, (std::vector<std::string>{"failed", "settled"}));
        ASSERT_TRUE(session->drainWrites(10s));
    }
    heard.clear();
    {
        auto session = make();
        begin(*session, "all");
        session->whenStarted([&] { heard.push_back("settled"); });
        auto stopped = session->stop("manual");
        platform::MainQueue::drain();
        EXPECT_EQ(heard, std::vector<std::string>{"settled"});
        stopped.get();
    }
}

TEST_F(RecordingSessionTest, PausesCountIncludingOneRunningAtStop) {
    auto session = make();
    begin(*session, "all");
    session->pause();
    session->pause();
    EXPECT_TRUE(mic->state.muted && system->state.muted && mic->relay.isPaused() && system->relay.isPaused());
    clock += 4s;
    session->resume();
    session->resume();
    EXPECT_FALSE(mic->state.muted || system->state.muted || mic->relay.isPaused() || system->relay.isPaused());
    clock += 20s;
    session->pause();
    clock += 10s;
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_FALSE(mic->state.muted);
    auto record = readJson(folderOf(*session) / "meta.json");
    EXPECT_EQ(record["paused_seconds"], 14);
    EXPECT_EQ(record["duration_seconds"], 34);  // pauses included
}

// The record's start and length are the audio's: from the first frame of the
// track that began first to the stop's moment, where both tracks are told to
// end, however late the capture began after the recording was asked for.
TEST_F(RecordingSessionTest, TheRecordSpansTheAudioFromItsFirstFrameToTheStopsMomentWhereBothTracksEnd) {
    auto session = make();
    begin(*session, "all");
    const auto asked = clock;
    mic->state.firstBufferAt = asked + 31s + 400ms;
    system->state.firstBufferAt = asked + 31s;
    clock += 117s;
    // Both are told the moment before either stops.
    std::optional<RecordingSession::Time> toldSystemBeforeTheMicStopped;
    mic->onStop = [&] { toldSystemBeforeTheMicStopped = system->state.endingAt; };
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(toldSystemBeforeTheMicStopped, clock);
    EXPECT_EQ(mic->state.endingAt, clock);
    EXPECT_EQ(mic->state.stoppedAt, clock);
    EXPECT_EQ(system->state.stoppedAt, clock);
    const auto record = readJson(folderOf(*session) / "meta.json");
    EXPECT_EQ(record["started"], isoDateText(asked + 31s));
    EXPECT_EQ(record["ended"], isoDateText(clock));
    EXPECT_EQ(record["duration_seconds"], 86);
    EXPECT_EQ(record["start_offset_ms"], (nlohmann::json{{"mic", 400}, {"system", 0}}));
}

// Every write of a recording is its writer thread's. With the disk holding
// each write, the start, the tick's rewrite of the manifest and the stop all
// return at once; the tracks are made only once the manifest is in place;
// and once the disk answers, the writes land in the order they were asked
// for: the manifest saying the recording stops, then the record.
TEST_F(RecordingSessionTest, NoWriteHoldsTheCallerAndTheWritesLandInOrderOnceTheDiskAnswers) {
    std::mutex mutex;
    std::condition_variable answered;
    bool holding = true;
    std::vector<std::string> written;
    auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        {
            std::unique_lock lock(mutex);
            answered.wait(lock, [&] { return !holding; });
        }
        RecordingSession::writeAtomically(bytes, folder, name);
        std::lock_guard lock(mutex);
        const bool manifest = name == RecordingSession::manifestName;
        const bool offsets = manifest && bytes.find("start_offset_ms") != std::string::npos;
        const bool stopping = manifest && nlohmann::json::parse(bytes).value("phase", "") == "stopping";
        written.push_back(std::string(name) + (offsets ? " with offsets" : "") + (stopping ? ", stopping" : ""));
    };
    auto session = make({}, write);
    session->start("all");
    auto tracksMade = std::async(std::launch::async, [&] { mic->state.folderReady("mic.caf"); });
    EXPECT_EQ(tracksMade.wait_for(200ms), std::future_status::timeout);
    mic->state.begins(clock);
    system->state.begins(clock);
    platform::MainQueue::drain();
    session->checkTrackLiveness(clock + 15s);
    clock += 20s;
    auto stopped = session->stop("manual");
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(written.empty());
        holding = false;
    }
    answered.notify_all();
    EXPECT_NO_THROW(tracksMade.get());
    EXPECT_TRUE(stopped.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (std::vector<std::string>{".recording.json", ".recording.json with offsets",
                                                 ".recording.json with offsets, stopping", "meta.json"}));
    EXPECT_FALSE(fs::exists(folderOf(*session) / ".recording.json"));
}

TEST_F(RecordingSessionTest, StartOffsetsMeasureFromTheEarlierTrack) {
    auto t = clock;
    EXPECT_EQ(RecordingSession::startOffsets(t + std::chrono::microseconds(350'700), t), (nlohmann::json{{"mic", 350}, {"system", 0}}));
    EXPECT_EQ(RecordingSession::startOffsets(std::nullopt, t), (nlohmann::json{{"mic", 0}, {"system", 0}}));
    EXPECT_EQ(RecordingSession::startOffsets(t, t + 2s), (nlohmann::json{{"mic", 0}, {"system", 2000}}));
}

TEST_F(RecordingSessionTest, FailedRecordWriteLeavesTheRecordInTheManifest) {
    auto write = [](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        if (name == "meta.json") throw std::runtime_error("disk full");
        RecordingSession::writeAtomically(bytes, folder, name);
    };
    auto session = make({}, write);
    begin(*session, "all");
    mic->restarts = {{{"at", "x"}}};
    EXPECT_FALSE(session->stop("app-quit").get());
    EXPECT_FALSE(fs::exists(folderOf(*session) / "meta.json"));
    // The folder still names its owner, and says that its record waits.
    auto manifest = readJson(folderOf(*session) / ".recording.json");
    EXPECT_EQ(manifest["pid"], ::getpid());
    EXPECT_EQ(manifest["phase"], "waiting");
    EXPECT_EQ(manifest["meta"]["stop_reason"], "app-quit");
    EXPECT_EQ(manifest["meta"]["mic_restarts"].size(), 1u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: couldn't save the recording's details");
    EXPECT_EQ(notices[0].opening, folderOf(*session));
    // A recovery while this copy runs (after a change of folder, say) leaves
    // it to this copy: no crash, no notice.
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    EXPECT_EQ(readJson(folderOf(*session) / ".recording.json"), manifest);
    EXPECT_EQ(notices.size(), 1u);

    // The next launch finishes it from the manifest.
    asIfThisCopyEnded(folderOf(*session));
    auto recovered = RecordingSession::recoverInterrupted(root);
    EXPECT_TRUE(recovered.empty());  // no audio in the fake tracks: folder goes
    EXPECT_FALSE(fs::exists(folderOf(*session)));
}

// A second of sound in a track, as a recorder leaves it when it closes.
void writeTrack(const fs::path& path) {
    auto mono = AudioFormat::monoFloat(48000);
    auto file = createTrackFile(path, AudioFormats::pcmSettings(48000, 1), mono, true);
    auto buffer = PcmBuffer::make(mono, 48000);
    for (uint32_t i = 0; i < 48000; ++i) buffer->floatData()[i] = 0.25f;
    buffer->setFrameLength(48000);
    writeBuffer(*file, *buffer);
}

// The stop writes its phase on the way: while the tracks close the folder
// says that it is stopping, with the stop's record so far.
TEST_F(RecordingSessionTest, AStopSaysSoInTheManifestUntilItsRecordIsWritten) {
    std::vector<nlohmann::json> manifests;
    auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        if (name == RecordingManifest::name) manifests.push_back(nlohmann::json::parse(bytes));
        RecordingSession::writeAtomically(bytes, folder, name);
    };
    auto session = make({}, write);
    session->start("all");
    clock += 30s;
    ASSERT_TRUE(session->stop("silence").get());
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0]["phase"], "recording");
    EXPECT_EQ(manifests[1]["phase"], "stopping");
    EXPECT_EQ(manifests[1]["pid"], ::getpid());
    EXPECT_EQ(manifests[1]["meta"]["stop_reason"], "silence");
    EXPECT_EQ(manifests[1]["meta"]["duration_seconds"], 30);
    EXPECT_FALSE(fs::exists(folderOf(*session) / RecordingManifest::name));
}

TEST_F(RecordingSessionTest, AStopThatCanWriteNothingKeepsItsRecordAndWritesItAsThatStopOnceThereIsRoom) {
    // Once the recording runs, no write succeeds any more (as on a full disk).
    bool full = false;
    auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        if (full) throw std::system_error(ENOSPC, std::generic_category(), "couldn't write " + std::string(name));
        RecordingSession::writeAtomically(bytes, folder, name);
    };
    auto session = make({}, write);
    begin(*session, "all");
    const fs::path reserve = folderOf(*session) / RecordingSession::manifestReserveName;
    EXPECT_TRUE(fs::exists(reserve));
    writeTrack(folderOf(*session) / "mic.caf");
    full = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(session->stop("app-quit").get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("couldn't write the recording manifest"), std::string::npos) << err;
    auto manifest = readJson(folderOf(*session) / ".recording.json");
    EXPECT_EQ(manifest["phase"], "waiting");
    EXPECT_EQ(manifest["pid"], ::getpid());
    EXPECT_EQ(manifest["meta"]["stop_reason"], "app-quit");
    EXPECT_FALSE(fs::exists(reserve));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: couldn't save the recording's details");

    // Recovery passes while this copy runs leave it be; this copy's own
    // look waits while the disk is full, and writes it once there is room,
    // as the stop it was, not as a crash.
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    EXPECT_EQ(RecordingFinisher::finishOwnStop(folderOf(*session), write), RecordingFinisher::StopRecord::waiting);
    full = false;
    EXPECT_EQ(RecordingFinisher::finishOwnStop(folderOf(*session), write), RecordingFinisher::StopRecord::written);
    auto record = readJson(folderOf(*session) / "meta.json");
    EXPECT_EQ(record["stop_reason"], "app-quit");
    EXPECT_FALSE(record.contains("recovered"));
    EXPECT_FALSE(fs::exists(folderOf(*session) / ".recording.json"));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(RecordingFinisher::finishOwnStop(folderOf(*session), write), RecordingFinisher::StopRecord::none);
}

class StopOnAFullDisk : public RecordingSessionTest, public testing::WithParamInterface<testsupport::SmallDisk::Kind> {};

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, StopOnAFullDisk,
                         testing::Values(testsupport::SmallDisk::Kind::tmpfs, testsupport::SmallDisk::Kind::btrfs,
                                         testsupport::SmallDisk::Kind::ext4),
                         [](const auto& info) { return std::string(testsupport::SmallDisk::nameOf(info.param)); });

// The stop's record finds no room for a file of its own: it goes into the
// room set aside at the start (on a btrfs, which then refuses even to
// rename, it stays in that file). The recording no longer reads as one
// under way, a start while the disk is still full loses nothing, and once
// there is room it is finished as the stop it was, not as a crash.
TEST_P(StopOnAFullDisk, TheStopsRecordIsKeptAndRecoveredAsThatStopOnceThereIsRoom) {
    testsupport::SmallDisk disk(GetParam() == testsupport::SmallDisk::Kind::btrfs ? 16 << 20 : 2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    root = disk.path() / "Recordings";
    auto session = make();
    begin(*session, "all");
    writeTrack(folderOf(*session) / "mic.caf");
    EXPECT_EQ(RecordingSession::inProgress(root).size(), 1u);
    disk.fill();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(session->stop("manual").get());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: couldn't save the recording's details");
    EXPECT_TRUE(RecordingSession::inProgress(root).empty());

    // Whatever room the stop's own files gave back is taken again.
    disk.fill();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(folderOf(*session) / "meta.json"));

    // This copy ended before there was room: the next start finishes it
    // as the stop it was.
    disk.release();
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    asIfThisCopyEnded(folderOf(*session));
    EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{folderOf(*session)});
    auto record = readJson(folderOf(*session) / "meta.json");
    EXPECT_EQ(record["stop_reason"], "manual");
    EXPECT_EQ(record["recovered"], true);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folderOf(*session))) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"meta.json", "mic.caf"}));
}

// A disk that makes the folder but has no room for anything in it: the
// recording comes up all the same and waits for room (the user hears that
// the disk is full, and a quit would be asked about it); once there is
// room its manifest is written and the recording goes on as any other.
TEST_F(RecordingSessionTest, AStartOnAFullDiskWaitsForRoomForItsManifest) {
    testsupport::SmallDisk disk(2 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    root = disk.path() / "Recordings";
    fs::create_directories(root);
    disk.fill();
    auto session = make();
    std::vector<std::string> told;
    session->onMicrophoneFailed = [&](const RecordingSession::StartFailure& f) { told.push_back(f.what()); };
    session->start("all");
    ASSERT_TRUE(testsupport::waitUntil([&] { return TrackWriteReport::anyWaitsForRoom(); }, 30s));
    ASSERT_TRUE(session->dir());
    EXPECT_FALSE(fs::exists(folderOf(*session) / RecordingManifest::name));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: the disk is full");

    disk.release();
    ASSERT_TRUE(session->drainWrites(30s));
    EXPECT_FALSE(TrackWriteReport::anyWaitsForRoom());
    EXPECT_TRUE(fs::exists(folderOf(*session) / RecordingManifest::name));
    platform::MainQueue::drain();
    EXPECT_TRUE(told.empty());
    writeTrack(folderOf(*session) / "mic.caf");
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_TRUE(fs::exists(folderOf(*session) / "meta.json"));
}

// A disk so full that not even the recording's folder can be made: the
// start fails, told once, with a message that names the full disk, and
// leaves nothing behind.
TEST_F(RecordingSessionTest, AStartWhereNotEvenTheFolderFitsFailsSayingTheDiskIsFull) {
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    root = disk.path() / "Recordings";
    fs::create_directories(root);
    disk.fill();
    if (::mkdir((root / "probe").c_str(), 0700) == 0) {
        ::rmdir((root / "probe").c_str());
        GTEST_SKIP() << "this full disk still makes folders";
    }
    for (const auto language : {InterfaceLanguage::english, InterfaceLanguage::russian}) {
        interface_language::Scope scope(language);
        auto session = make();
        std::vector<std::string> told;
        session->onMicrophoneFailed = [&](const RecordingSession::StartFailure& f) { told.push_back(f.what()); };
        begin(*session, "all");
        platform::MainQueue::drain();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(language == InterfaceLanguage::english ? "is full" : "заполнен"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(root.string()), std::string::npos) << told[0];
        EXPECT_FALSE(session->dir());
        EXPECT_FALSE(session->stop("manual").get());
        EXPECT_TRUE(fs::is_empty(root));
    }
    // A start whose folder's name waits for the calendar learns it at once
    // too, long before the calendar's answer is given up on: the start is
    // answered with the failure.
    {
        MeetingContext awaiting;
        awaiting.awaitsCalendar = true;
        auto session = make(awaiting);
        std::vector<std::string> told;
        session->onMicrophoneFailed = [&](const RecordingSession::StartFailure& f) { told.push_back(f.what()); };
        session->start("all");
        bool answered = false;
        session->whenStarted([&] { answered = true; });
        ASSERT_TRUE(comesTrue([&] {
            platform::MainQueue::drain();
            return answered;
        }, RecordingSession::namingWait / 2));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("is full"), std::string::npos) << told[0];
        EXPECT_FALSE(session->dir());
        EXPECT_FALSE(session->stop("manual").get());
        EXPECT_TRUE(fs::is_empty(root));
    }
}

TEST_F(RecordingSessionTest, RecordWritesReplaceWholeAndFailCleanly) {
    const platform::OpenFolder folder(temp.path());
    RecordingSession::writeAtomically("old", folder, "meta.json");
    RecordingSession::writeAtomically("new", folder, "meta.json");
    EXPECT_EQ(testsupport::readText(temp / "meta.json"), "new");
    // A session folder that is gone is not made anew.
    EXPECT_THROW(RecordingSession::writeAtomically("x", platform::OpenFolder(temp / "missing"), "meta.json"), platform::FileError);
    EXPECT_FALSE(fs::exists(temp / "missing"));
    // Renaming over a folder fails: the folder stays and no temporary file is left.
    fs::create_directory(temp / "busy");
    fs::create_directory(temp / "busy" / "inner");
    EXPECT_THROW(RecordingSession::writeAtomically("x", folder, "busy"), platform::FileError);
    EXPECT_TRUE(fs::is_directory(temp / "busy" / "inner"));
    for (const auto& entry : fs::directory_iterator(temp.path())) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(RecordingSessionTest, DiscardRemovesTheFolder) {
    auto session = make();
    begin(*session, "all");
    ASSERT_TRUE(session->stop("manual").get());
    session->discard();
    ASSERT_TRUE(session->drainWrites(10s));
    EXPECT_FALSE(fs::exists(folderOf(*session)));
}

// A session holds the folder it made from its making to its last write. Its
// folder moved away as the stop begins (a stop may wait hours for room) and
// a folder of the user's put under its name, or a link to one, with a record
// of its own or none: the stop's manifest, its record and a discard go to the
// recording's own folder wherever it went, and the user's stays as it was.
TEST_F(RecordingSessionTest, AStopWritesIntoTheFolderItMadeWhateverComesToStandUnderItsName) {
    struct Case {
        const char* what;
        bool link;
        bool userRecord;
    };
    for (const Case& c : {Case{"the user's folder, no record", false, false}, Case{"the user's folder with a record", false, true},
                          Case{"a link to the user's folder, no record", true, false},
                          Case{"a link to the user's folder with a record", true, true}}) {
        SCOPED_TRACE(c.what);
        root = temp / c.what / "Recordings";
        const fs::path user = temp / c.what / "Survey", moved = temp / c.what / "moved";
        fs::create_directories(user);
        std::ofstream(user / "mic.caf") << "the survey's own audio";
        std::ofstream(user / "notes.md") << "the survey's notes";
        if (c.userRecord)
            std::ofstream(user / "meta.json") << R"({"started": "2026-12-01T10:00:00Z", "files": {"mic": "mic.caf"}})";
        const auto before = foreigntest::contentsOf(user);

        // The swap happens on the session's writer, just as the stop's first
        // write is handed over.
        std::optional<fs::path> swapped;
        auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
            if (!swapped && name == RecordingManifest::name && nlohmann::json::parse(bytes).value("phase", "") == "stopping") {
                swapped = folder.path();
                foreigntest::swapIn(folder.path(), user, moved, c.link);
            }
            RecordingSession::writeAtomically(bytes, folder, name);
        };
        auto session = make({}, write);
        begin(*session, "all");
        writeTrack(folderOf(*session) / "mic.caf");
        clock += 30s;
        EXPECT_TRUE(session->stop("manual").get());
        ASSERT_EQ(swapped, folderOf(*session));

        EXPECT_EQ(foreigntest::contentsOf(c.link ? user : folderOf(*session)), before);
        EXPECT_EQ(readJson(moved / "meta.json")["stop_reason"], "manual");
        EXPECT_EQ(readJson(moved / "meta.json")["duration_seconds"], 30);
        EXPECT_FALSE(fs::exists(moved / RecordingManifest::name));
        EXPECT_TRUE(fs::exists(moved / "mic.caf"));

        session->discard();
        ASSERT_TRUE(session->drainWrites(30s));
        EXPECT_FALSE(fs::exists(moved));
        EXPECT_EQ(foreigntest::contentsOf(c.link ? user : folderOf(*session)), before);
    }
}

// ----- the 15-second tick ------------------------------------------------

TEST_F(RecordingSessionTest, MissingTrackIsReportedOnceAndNamedAtStop) {
    auto session = make();
    begin(*session, "all");
    auto start = clock;
    grow(mic->state, 10);
    for (int tick = 1; tick <= 5; ++tick) {
        grow(mic->state, 10);
        session->checkTrackLiveness(start + std::chrono::seconds(15 * tick));
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: system track stalled");
    EXPECT_EQ(notices[0].body, "There is no system track being written — the recording may be incomplete.");
    EXPECT_EQ(notices[0].opening, folderOf(*session));
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["stalled_tracks"], (nlohmann::json{"system"}));
}

// Audio a full disk kept out of a track (silence in its place) names the
// track among the stalled ones and says how much, beside what the tick saw.
TEST_F(RecordingSessionTest, AudioTheDiskCouldNotTakeIsInTheRecord) {
    struct Case {
        const char* what;
        double mic, system;
        bool systemStalledByTick;
        nlohmann::json stalled, unwritten;
    } cases[] = {
        {"nothing lost", 0, 0, false, nullptr, nullptr},
        {"both tracks", 6.2, 6.6004, false, {"mic", "system"}, {{"mic", 6200}, {"system", 6600}}},
        {"the microphone, the system track stalled too", 0.25, 0, true, {"mic", "system"}, {{"mic", 250}}},
        {"less than a millisecond", 0.0004, 0, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = make();
        begin(*session, "all");
        if (c.systemStalledByTick) {
            const auto start = clock;
            for (int tick = 1; tick <= 3; ++tick) {
                grow(mic->state, 10);
                session->checkTrackLiveness(start + std::chrono::seconds(15 * tick));
            }
        }
        mic->state.unkeptSeconds = c.mic;
        system->state.unkeptSeconds = c.system;
        ASSERT_TRUE(session->stop("manual").get());
        const auto record = readJson(folderOf(*session) / "meta.json");
        EXPECT_EQ(record.contains("stalled_tracks") ? record["stalled_tracks"] : nlohmann::json(), c.stalled);
        EXPECT_EQ(record.contains("unwritten_ms") ? record["unwritten_ms"] : nlohmann::json(), c.unwritten);
        session->discard();
    }
}

// The stop waits for no disk: it returns while both tracks are still being
// written, and the record follows once both are closed, saying what each
// could not keep. A discard meanwhile takes the folder once they are closed,
// instead of a record.
TEST_F(RecordingSessionTest, AStopReturnsAtOnceAndTheRecordFollowsOnceBothTracksAreClosed) {
    for (const bool discarded : {false, true}) {
        SCOPED_TRACE(discarded ? "discarded" : "kept");
        std::atomic<int> recordWrites{0};
        auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
            if (name == RecordingSession::recordName) ++recordWrites;
            RecordingSession::writeAtomically(bytes, folder, name);
        };
        auto session = make({}, write);
        begin(*session, "all");
        std::promise<TrackOutcome> micClosed, systemClosed;
        mic->state.closed = micClosed.get_future().share();
        system->state.closed = systemClosed.get_future().share();
        std::optional<bool> told;
        auto written = session->stop("manual", [&](bool saved, const std::optional<fs::path>&) { told = saved; });
        const fs::path dir = folderOf(*session);
        EXPECT_EQ(written.wait_for(0s), std::future_status::timeout);
        micClosed.set_value({});
        if (discarded) session->discard();
        // Still one track being written: nothing of the record yet.
        EXPECT_EQ(written.wait_for(0s), std::future_status::timeout);
        EXPECT_FALSE(fs::exists(dir / RecordingSession::recordName));
        EXPECT_TRUE(readJson(dir / RecordingSession::manifestName).contains("pid"));
        EXPECT_TRUE(fs::exists(dir));

        systemClosed.set_value({24000, 0.5});
        EXPECT_EQ(written.get(), !discarded);
        platform::MainQueue::drain();
        ASSERT_TRUE(session->drainWrites(10s));
        EXPECT_EQ(told, !discarded);
        if (discarded) {
            EXPECT_FALSE(fs::exists(dir));
            EXPECT_EQ(recordWrites.load(), 0);
            continue;
        }
        EXPECT_EQ(recordWrites.load(), 1);
        EXPECT_FALSE(fs::exists(dir / RecordingSession::manifestName));
        const auto record = readJson(dir / RecordingSession::recordName);
        EXPECT_EQ(record["stop_reason"], "manual");
        EXPECT_EQ(record["unwritten_ms"], (nlohmann::json{{"system", 500}}));
        EXPECT_EQ(record["stalled_tracks"], (nlohmann::json{"system"}));
        clock += 120s;
    }
}

TEST_F(RecordingSessionTest, TrackStallsAndRecoversEachTimeWithBothTracksInOrder) {
    auto session = make();
    begin(*session, "all");
    auto t0 = clock;
    grow(mic->state, 100);
    grow(system->state, 100);
    session->checkTrackLiveness(t0 + 10s);          // both grew at 10 s
    session->checkTrackLiveness(t0 + 54s);          // 44 s: not yet
    EXPECT_TRUE(notices.empty());
    session->checkTrackLiveness(t0 + 55s + 500ms);  // 45.5 s: both stall, mic first
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].title, "Vesk: mic track stalled");
    EXPECT_EQ(notices[0].body, "No mic audio written for 45s — the recording may be incomplete.");
    EXPECT_EQ(notices[1].title, "Vesk: system track stalled");
    session->checkTrackLiveness(t0 + 70s);  // still stalled: no second report
    EXPECT_EQ(notices.size(), 2u);

    mic->state.trackFrames = 50;  // shrinking counts as growth
    session->checkTrackLiveness(t0 + 85s);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].title, "Vesk: mic track recovered");
    EXPECT_EQ(notices[2].body, "mic audio is being written again.");
    session->checkTrackLiveness(t0 + 130s);
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[3].title, "Vesk: mic track stalled");

    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        grow(mic->state, 1);
        session->checkTrackLiveness(t0 + 131s);
        EXPECT_EQ(notices.back().title, "Vesky: дорожка микрофона снова записывается");
    }
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["stalled_tracks"], (nlohmann::json{"mic", "system"}));
}

// The tick goes by what the tracks' writers report, never by the files
// (a look at a file on a network home that hangs would hold the window
// thread): files that grow while their writers report nothing new are
// stalled tracks, and tracks whose writers report growth are well whatever
// the folder holds.
TEST_F(RecordingSessionTest, TheTickGoesByWhatTheWritersReportNotByTheFiles) {
    auto session = make();
    begin(*session, "all");
    const auto t0 = clock;
    const auto dir = folderOf(*session);
    grow(system->state, 100);
    for (int tick = 1; tick <= 4; ++tick) {
        std::ofstream(dir / "mic.caf", std::ios::app) << std::string(100, 'x');
        fs::remove(dir / "system.caf");
        grow(system->state, 100);
        session->checkTrackLiveness(t0 + std::chrono::seconds(15 * tick));
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: mic track stalled");
    EXPECT_EQ(notices[0].body, "There is no mic track being written — the recording may be incomplete.");
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(dir / "meta.json")["stalled_tracks"], (nlohmann::json{"mic"}));
}

// A disk frozen for a minute (or full) holds the tracks still while their
// writers keep what is captured in memory: nothing is lost, so no track is
// stalled, nothing is said and the record marks none. Once the writers lose
// audio too (kept no longer grows), the track is stalled.
TEST_F(RecordingSessionTest, ATrackThatKeepsItsAudioInMemoryIsNoStalledTrack) {
    auto session = make();
    begin(*session, "all");
    const auto t0 = clock;
    grow(mic->state, 100);
    grow(system->state, 100);
    mic->state.keptFrames = 100;
    for (int tick = 1; tick <= 4; ++tick) {
        *mic->state.keptFrames += 48000 * 15;
        grow(system->state, 100);
        session->checkTrackLiveness(t0 + std::chrono::seconds(15 * tick));
    }
    EXPECT_TRUE(notices.empty());
    for (int tick = 5; tick <= 8; ++tick) {
        grow(system->state, 100);
        session->checkTrackLiveness(t0 + std::chrono::seconds(15 * tick));
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: mic track stalled");
    ASSERT_TRUE(session->stop("manual").get());
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["stalled_tracks"], (nlohmann::json{"mic"}));
}

TEST_F(RecordingSessionTest, FollowsCallApplicationsWithoutEverDroppingOne) {
    MeetingContext context;
    context.appFamilies = {"zoom", "chromium"};
    auto session = make(context);
    std::vector<AudioProcesses::Process> processes;
    session->listProcesses = [&] { return std::optional(processes); };
    begin(*session, "app");
    session->checkTrackLiveness(clock + 15s);
    EXPECT_EQ(session->tapFamilies(), (std::vector<std::string>{"chromium", "zoom"}));
    ASSERT_EQ(system->refreshes.size(), 1u);
    EXPECT_EQ(system->refreshes[0], TrackScope::of({"chromium", "zoom"}));
    EXPECT_EQ(mic->followed.back(), (std::vector<std::string>{"chromium", "zoom"}));
    EXPECT_EQ(mic->routeChecks, 1);

    AudioProcesses::Process telegram;
    telegram.pid = 42;
    telegram.name = "Telegram";
    telegram.binary = "telegram-desktop";
    telegram.bundleID = "org.telegram.desktop";
    telegram.runningInput = true;
    processes = {telegram};
    session->checkTrackLiveness(clock + 30s);
    auto added = session->tapFamilies();
    ASSERT_EQ(added.size(), 3u);
    processes.clear();
    session->listProcesses = [] { return std::optional<std::vector<AudioProcesses::Process>>(); };  // can't be listed
    session->checkTrackLiveness(clock + 45s);
    EXPECT_EQ(session->tapFamilies(), added);
    EXPECT_EQ(system->refreshes.size(), 3u);  // refreshed on every tick
}

TEST_F(RecordingSessionTest, EverythingScopeNeverRefreshesTheTap) {
    MeetingContext context;
    context.appFamilies = {"zoom"};
    auto session = make(context);
    begin(*session, "all");
    session->checkTrackLiveness(clock + 15s);
    EXPECT_TRUE(system->refreshes.empty());
    EXPECT_EQ(session->tapFamilies(), (std::vector<std::string>{"zoom"}));
}

TEST_F(RecordingSessionTest, WarnsOnceAboutASilentFarEndWhileTheUserSpeaks) {
    struct Case {
        std::optional<double> micSoundAgo;  // seconds before the tick
        double systemSilent;
        bool warns;
    } cases[] = {
        {119, 301, true},
        {120, 301, false},
        {std::nullopt, 301, false},
        {10, 300, false},
    };
    for (const auto& c : cases) {
        notices.clear();
        auto session = make();
        begin(*session, "all");
        auto now = clock + 400s;
        system->state.lastSoundAt = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(c.systemSilent));
        if (c.micSoundAgo) mic->state.lastSoundAt = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*c.micSoundAgo));
        grow(mic->state, 1);
        grow(system->state, 1);
        session->checkTrackLiveness(now);
        if (c.warns) session->checkTrackLiveness(now + 1s);  // once per recording
        ASSERT_EQ(notices.size(), c.warns ? 1u : 0u) << c.systemSilent;
        if (c.warns) {
            EXPECT_EQ(notices[0].title, "Vesk: nothing from the far end");
            EXPECT_EQ(notices[0].body.rfind("Nothing has been heard on the system track for 5 min.", 0), 0u) << notices[0].body;
            EXPECT_EQ(notices[0].opening, std::nullopt);
        }
        session->stop("manual").get();
    }

    notices.clear();
    MeetingContext context;
    context.appFamilies = {"zoom", "firefox"};
    auto session = make(context);
    session->listProcesses = [] { return std::optional(std::vector<AudioProcesses::Process>{}); };
    begin(*session, "app");
    mic->state.lastSoundAt = clock + 700s;
    grow(mic->state, 1);
    grow(system->state, 1);
    session->checkTrackLiveness(clock + 701s);  // never any far-end sound: silent since the start
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "Recording only firefox, zoom and it has been silent for 11 min. Set system_audio to \"all\" if this is wrong.");
}

// The manifest holds the start offsets as soon as a track has begun (no
// check of the tracks waited for), and again whenever a track begins or its
// start moves as its timing settles; the same offsets are not written
// twice, and nothing after the stop.
TEST_F(RecordingSessionTest, TheManifestGainsEachTracksStartAsSoonAsItBeginsAndFollowsIt) {
    auto session = make();
    begin(*session, "all");
    auto offsets = [&] {
        platform::MainQueue::drain();
        EXPECT_TRUE(session->drainWrites(10s));
        const auto manifest = readJson(folderOf(*session) / ".recording.json");
        return manifest.is_object() ? manifest.value("start_offset_ms", nlohmann::json()) : nlohmann::json();
    };
    mic->state.begins(clock + 1s);
    EXPECT_EQ(offsets(), (nlohmann::json{{"mic", 0}, {"system", 0}}));
    system->state.begins(clock + 1s + 250ms);
    EXPECT_EQ(offsets(), (nlohmann::json{{"mic", 0}, {"system", 250}}));
    system->state.begins(clock + 1s + 212ms);
    EXPECT_EQ(offsets(), (nlohmann::json{{"mic", 0}, {"system", 212}}));
    mic->state.begins(clock + 1s + 213ms);
    EXPECT_EQ(offsets(), (nlohmann::json{{"mic", 1}, {"system", 0}}));

    fs::remove(folderOf(*session) / ".recording.json");
    mic->state.begins(clock + 1s + 213ms + 100us);  // the same to the millisecond
    EXPECT_EQ(offsets(), nlohmann::json());
    EXPECT_FALSE(fs::exists(folderOf(*session) / ".recording.json"));
    ASSERT_TRUE(session->stop("manual").get());
    system->state.begins(clock + 2s);
    platform::MainQueue::drain();
    ASSERT_TRUE(session->drainWrites(10s));
    EXPECT_FALSE(fs::exists(folderOf(*session) / ".recording.json"));
    EXPECT_EQ(readJson(folderOf(*session) / "meta.json")["start_offset_ms"], (nlohmann::json{{"mic", 1}, {"system", 0}}));
}

// A track's first audio goes into it only once the manifest on the disk
// says where the track begins: a recording killed at any moment leaves a
// manifest that places every track that holds audio. Each track waits for
// its own start alone; the stop lets both go.
TEST_F(RecordingSessionTest, ATracksAudioWaitsUntilTheManifestSaysWhereTheTrackBegins) {
    auto session = make();
    begin(*session, "all");
    const auto manifest = folderOf(*session) / ".recording.json";
    auto mayWrite = [&](recordingtest::FakeState& track) {
        return std::async(std::launch::async, [&] {
            track.folderReady.beforeWriting();
            // What a recording killed now would leave.
            return readJson(manifest).value("start_offset_ms", nlohmann::json());
        });
    };
    auto micWrites = mayWrite(mic->state);
    auto systemWrites = mayWrite(system->state);
    EXPECT_EQ(micWrites.wait_for(50ms), std::future_status::timeout);

    mic->state.begins(clock + 1s);
    platform::MainQueue::drain();
    EXPECT_EQ(micWrites.get(), (nlohmann::json{{"mic", 0}, {"system", 0}}));
    EXPECT_EQ(systemWrites.wait_for(50ms), std::future_status::timeout);  // its start is not known yet

    system->state.begins(clock + 1s + 300ms);
    platform::MainQueue::drain();
    EXPECT_EQ(systemWrites.get(), (nlohmann::json{{"mic", 0}, {"system", 300}}));

    // A stop lets a track whose start never came write what it holds.
    auto other = make();
    begin(*other, "all");
    auto stranded = mayWrite(system->state);
    ASSERT_TRUE(other->stop("manual").get());
    EXPECT_EQ(stranded.wait_for(10s), std::future_status::ready);
    session->stop("manual").get();
}

// A rewrite of the manifest that fails, however it fails, holds no track's
// audio back: the track whose start it was to hold writes on at once, long
// before any stop.
TEST_F(RecordingSessionTest, AManifestRewriteThatFailsHoldsNoAudioBack) {
    struct Case {
        const char* what;
        bool folderGoes;
        bool writeThrowsOddly;
    } cases[] = {
        {"the folder gave way to a file, which can't be locked", true, false},
        {"the write throws what is no error of the library's", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> failing{false};
        auto write = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
            if (failing && c.writeThrowsOddly) throw 42;
            RecordingSession::writeAtomically(bytes, folder, name);
        };
        auto session = make({}, write);
        begin(*session, "all");
        const fs::path dir = folderOf(*session), aside = temp / "aside";
        if (c.folderGoes) {
            fs::rename(dir, aside);
            std::ofstream(dir) << "not a folder";
        }
        failing = true;
        auto micWrites = std::async(std::launch::async, [&] { mic->state.folderReady.beforeWriting(); });
        testing::internal::CaptureStderr();
        mic->state.begins(clock + 1s);
        platform::MainQueue::drain();
        EXPECT_EQ(micWrites.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(session->drainWrites(30s));
        testing::internal::GetCapturedStderr();
        failing = false;
        if (c.folderGoes) {
            fs::remove(dir);
            fs::rename(aside, dir);
        }
        ASSERT_TRUE(session->stop("manual").get());
        clock += 120s;
    }
}

// A track that is refused its last frames (no file may grow, as on a full
// disk) leaves them beside it when its recorder closes it. With room at the stop it goes
// in before the record; without, it waits beside the track, the record and
// the session log say so, and it goes in at the next chance.
TEST_F(RecordingSessionTest, FramesATrackCouldNotTakeGoInAtTheStopOrWaitForTheNextChance) {
    for (const bool roomAtStop : {true, false}) {
        SCOPED_TRACE(roomAtStop ? "room at the stop" : "still full at the stop");
        auto session = make();
        begin(*session, "manual");
        const auto track = folderOf(*session) / "system.caf";
        AudioFormat format{SampleType::float32, 48000, 2, true};
        auto file = createTrackFile(track, AudioFormats::pcmSettings(48000, 2), format, true);
        auto buffer = PcmBuffer::make(format, 4800);
        for (uint32_t i = 0; i < 9600; ++i) buffer->floatData()[i] = static_cast<float>(i % 200) / 400.0f;
        buffer->setFrameLength(4800);
        for (int i = 0; i < 2; ++i) writeBuffer(*file, *buffer);
        std::optional<NoRoomToGrow> full(fs::file_size(track));
        EXPECT_THROW(writeBuffer(*file, *buffer), platform::TrackFileError);
        system->onStop = [&] {
            file.reset();
            if (roomAtStop) full.reset();
        };
        ASSERT_TRUE(session->stop("manual").get());
        full.reset();
        const auto record = readJson(folderOf(*session) / "meta.json");
        const auto sidecar = platform::TrackFile::pendingPathFor(track);
        if (!roomAtStop) {
            EXPECT_TRUE(fs::exists(sidecar));
            EXPECT_LT(platform::TrackFile::openForReading(track)->length(), 3 * 4800);
            EXPECT_EQ(record["held_frames"], (nlohmann::json{{"system", {{"state", "waiting"}, {"since", isoDateText(clock)}}}}));
            EXPECT_NE(testsupport::readText(folderOf(*session) / "transcribe.log").find("the last frames of system.caf wait beside it"),
                      std::string::npos);
            // Room again: in they go, and the record says when and how.
            EXPECT_TRUE(HeldFrames::fold(folderOf(*session), HeldFrames::Chance::spaceReturned));
            const auto held = readJson(folderOf(*session) / "meta.json")["held_frames"]["system"];
            EXPECT_EQ(held["state"], "folded");
            EXPECT_EQ(held["chance"], "space-returned");
            EXPECT_TRUE(held["folded_at"].is_string());
            EXPECT_TRUE(HeldFrames::fold(folderOf(*session), HeldFrames::Chance::spaceReturned));  // nothing more to do
        } else {
            EXPECT_FALSE(record.contains("held_frames"));
        }
        EXPECT_FALSE(fs::exists(sidecar));
        EXPECT_EQ(platform::TrackFile::openForReading(track)->length(), 3 * 4800);
        clock += 120s;
    }
}

}  // namespace
