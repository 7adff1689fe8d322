// A recording stopped while its disk is full: the frames its microphone
// track could not take wait beside the track, nothing transcribes, archives
// or deletes the track meanwhile, and once there is room they go in and the
// meeting goes on to its transcript and archive by itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "SessionFixture.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "tests/scribwell/core/Recording/FakeRecorders.h"
#include "tests/scribwell/core/Recording/NoRoomToGrow.h"
#include "tests/support/SmallDisk.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace pipelinetest;
using namespace std::chrono_literals;
using nlohmann::json;
using Kind = testsupport::SmallDisk::Kind;

namespace {

constexpr double rate = 48000;
// The frames the microphone's track is handed: the last `refusedFrames` of
// them come once the disk is full, and the track holds them beside it.
constexpr uint32_t handedFrames = 48000;
constexpr uint32_t refusedFrames = 8000;

struct Stopped {
    fs::path dir;
    bool recorded = false;  // the stop wrote its record
};

// A recording whose microphone track is handed a second of tone, part of it
// still held beside the track when the disk fills. The recording stops with
// the disk still full; with `roomForTheRecord` a little room comes free
// during the stop, enough for a record but not for the held frames. The
// disk is full again afterwards.
Stopped recordOntoAFullDisk(testsupport::SmallDisk& disk, const fs::path& root, bool roomForTheRecord) {
    auto mic = std::make_unique<recordingtest::FakeMic>();
    auto system = std::make_unique<recordingtest::FakeSystem>();
    auto* systemRecorder = system.get();
    RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual, std::move(mic), std::move(system));
    session.start("all");
    EXPECT_TRUE(session.drainWrites(std::chrono::seconds(30)));  // the folder and its manifest
    const fs::path track = session.dir().value() / "mic.caf";
    const fs::path spare = disk.path() / "spare";
    if (roomForTheRecord) std::ofstream(spare) << std::string(16 << 10, 'x');

    AudioFormat format = AudioFormat::monoFloat(rate);
    std::shared_ptr<platform::TrackFile> file(createTrackFile(track, AudioFormats::pcmSettings(rate, 1), format, true));
    auto buffer = PcmBuffer::make(format, handedFrames - refusedFrames);
    for (uint32_t i = 0; i < handedFrames - refusedFrames; ++i)
        buffer->floatData()[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate));
    buffer->setFrameLength(handedFrames - refusedFrames);
    writeBuffer(*file, *buffer);
    disk.fill();
    buffer->setFrameLength(refusedFrames);
    EXPECT_THROW(writeBuffer(*file, *buffer), platform::TrackFileError);
    systemRecorder->onStop = [&] {
        file.reset();
        if (roomForTheRecord) {
            fs::remove(spare);
            ::sync();
        }
    };
    const bool recorded = session.stop("manual").get();
    disk.fill();
    return {session.dir().value(), recorded};
}

// The same in a process of its own that then ends, as a program that quits
// (or is ended) with the disk full.
Stopped recordOntoAFullDiskAndQuit(testsupport::SmallDisk& disk, const fs::path& root) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const auto stopped = recordOntoAFullDisk(disk, root, false);
        const std::string line = (stopped.recorded ? "1" : "0") + stopped.dir.string();
        const bool said = ::write(out[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::_exit(said ? 0 : 1);
    }
    ::close(out[1]);
    std::string line;
    char chunk[512];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    if (line.empty()) return {};
    return {line.substr(1), line[0] == '1'};
}

class HeldFramesOnAFullDisk : public testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, HeldFramesOnAFullDisk, testing::Values(Kind::tmpfs, Kind::btrfs),
                         [](const auto& info) { return std::string(info.param == Kind::btrfs ? "btrfs" : "tmpfs"); });

// Stops on a full disk that stays full. One finds room for its record but
// not for the held frames: the record says they wait, and the running
// program folds them in when room returns. Another finds room for nothing
// and the program runs on: once room returns it writes the stop's record
// from its manifest and folds the frames in, without a new start. The last
// finds room for nothing and the program quits: the next start's recovery
// folds them in. Either way nothing reads, archives or deletes the track
// while they wait, and the archive holds every frame the track was handed.
TEST_P(HeldFramesOnAFullDisk, WaitBesideTheTrackAndReachTheArchiveOnceThereIsRoom) {
    testsupport::SmallDisk disk(GetParam() == Kind::btrfs ? 16 << 20 : 3 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TestHome home(json{{"offline_echo_cancellation", false}, {"keep_audio", true}});
    UserNoticeRoute quiet([](const UserNotice&) {});
    const fs::path root = disk.path() / "Recordings";
    TranscriptionCoordinator::Options options;
    options.onStop = [] { return std::optional<std::string>(); };
    options.handover.finish = [](const OurMeeting&) {};
    options.handover.deliver = [](const OurMeeting&) {};
    options.roomRetry = 50ms;

    // A small btrfs keeps its metadata with its data and sets aside far more
    // for a new file than a record needs: without room for the frames it
    // has none for a new record either, only for the one set aside.
    enum class Road { roomForTheRecord, roomForNothingRunsOn, roomForNothingQuits };
    const std::vector<Road> roads = GetParam() == Kind::btrfs
                                        ? std::vector{Road::roomForNothingRunsOn, Road::roomForNothingQuits}
                                        : std::vector{Road::roomForTheRecord, Road::roomForNothingRunsOn, Road::roomForNothingQuits};
    for (const Road road : roads) {
        const bool roomForTheRecord = road == Road::roomForTheRecord;
        const bool quits = road == Road::roomForNothingQuits;
        SCOPED_TRACE(roomForTheRecord ? "room for the record" : quits ? "room for nothing, then a quit" : "room for nothing");
        disk.release();
        fs::remove_all(root);
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                       [](const fs::path&, int) { return std::vector{line(0.1, 1.0, "hello")}; });
        options.engine = engine;
        TranscriptionCoordinator coordinator(options);
        const auto stopped = quits ? recordOntoAFullDiskAndQuit(disk, root) : recordOntoAFullDisk(disk, root, roomForTheRecord);
        const fs::path dir = stopped.dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(stopped.recorded, roomForTheRecord);
        const fs::path track = dir / "mic.caf";
        const fs::path sidecar = platform::TrackFile::pendingPathFor(track);
        ASSERT_TRUE(fs::exists(sidecar));

        if (!quits) {
            if (roomForTheRecord) {
                EXPECT_EQ(readJson(dir / "meta.json")["held_frames"]["mic"]["state"], "waiting");
            }
            // The program hands the stopped recording on, record or not.
            coordinator.enqueue(dir);
            ASSERT_TRUE(coordinator.waitUntilIdleFor(20s));
            std::this_thread::sleep_for(300ms);  // several tries at finishing it, all without room
            EXPECT_EQ(fs::exists(dir / "meta.json"), roomForTheRecord);
        } else {
            // The next start, still without room: nothing is lost, nothing is made.
            EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
            EXPECT_TRUE(fs::exists(dir / RecordingSession::manifestName));
        }
        EXPECT_EQ(engine->calls, 0);
        EXPECT_TRUE(fs::exists(track));
        EXPECT_TRUE(fs::exists(sidecar));
        EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
        EXPECT_FALSE(fs::exists(dir / "transcript.json"));

        disk.release();
        if (quits) {
            EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{dir});
            coordinator.resumePending(root);
        }
        ASSERT_TRUE(comesTrue([&] { return fs::exists(dir / "transcript.json") && fs::exists(dir / "audio.m4a"); }))
            << testsupport::readText(dir / "transcribe.log");
        ASSERT_TRUE(coordinator.waitUntilIdleFor(20s));

        const auto record = readJson(dir / "meta.json");
        if (roomForTheRecord) {
            EXPECT_EQ(record["held_frames"]["mic"]["state"], "folded") << record.dump();
            EXPECT_EQ(record["held_frames"]["mic"]["chance"], "space-returned") << record.dump();
            EXPECT_NE(testsupport::readText(dir / "transcribe.log").find("the frames held beside mic.caf are in the track now"),
                      std::string::npos);
        } else {
            // The stop's record waited in the room set aside for it (on a
            // btrfs, which can't even rename then, in that very file). The
            // program that made it writes it as its own stop's.
            EXPECT_EQ(record["stop_reason"], "manual") << record.dump();
            EXPECT_EQ(record["held_frames"]["mic"]["state"], "folded") << record.dump();
            EXPECT_EQ(record["held_frames"]["mic"]["chance"], quits ? "recovery" : "space-returned") << record.dump();
            EXPECT_EQ(record.contains("recovered"), quits) << record.dump();
            EXPECT_FALSE(fs::exists(dir / RecordingSession::manifestName));
            EXPECT_FALSE(fs::exists(dir / RecordingSession::manifestReserveName));
        }
        EXPECT_FALSE(fs::exists(sidecar));
        EXPECT_FALSE(fs::exists(track));  // archived, with every frame it was handed
        EXPECT_GE(archivedFrames(dir / "audio.m4a"), static_cast<int64_t>(0.99 * handedFrames));
    }
}

}  // namespace

namespace {

// With transcription off a meeting is only archived: not while frames wait
// beside its track, and by itself once they are in. A start that finds such
// a meeting picks it up too.
TEST(HeldFrames, WithTranscriptionOffTheArchiveWaitsForTheFramesAndFollowsThem) {
    TestHome home(json{{"transcription", {{"enabled", false}}}, {"keep_audio", true}});
    UserNoticeRoute quiet([](const UserNotice&) {});
    const auto dir = home.session("held", {{"files", {{"mic", "mic.caf"}}},
                                           {"held_frames", {{"mic", {{"state", "waiting"}, {"since", "2026-12-01T10:00:00Z"}}}}}});
    const fs::path track = dir / "mic.caf";
    {
        AudioFormat format = AudioFormat::monoFloat(rate);
        auto file = createTrackFile(track, AudioFormats::pcmSettings(rate, 1), format, true);
        auto buffer = PcmBuffer::make(format, handedFrames - refusedFrames);
        for (uint32_t i = 0; i < handedFrames - refusedFrames; ++i) buffer->floatData()[i] = 0.3f;
        buffer->setFrameLength(handedFrames - refusedFrames);
        writeBuffer(*file, *buffer);
        recordingtest::NoRoomToGrow full(fs::file_size(track));
        buffer->setFrameLength(refusedFrames);
        EXPECT_THROW(writeBuffer(*file, *buffer), platform::TrackFileError);
        file.reset();
    }
    ASSERT_TRUE(fs::exists(platform::TrackFile::pendingPathFor(track)));

    TranscriptionCoordinator::Options options;
    options.onStop = [] { return std::optional<std::string>(); };
    options.roomRetry = 50ms;
    std::optional<recordingtest::NoRoomToGrow> full(fs::file_size(track));
    TranscriptionCoordinator coordinator(options);
    coordinator.resumePending(home.root());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_TRUE(fs::exists(track));

    full.reset();
    ASSERT_TRUE(comesTrue([&] { return fs::exists(dir / "audio.m4a") && !fs::exists(track); })) << testsupport::readText(dir / "transcribe.log");
    EXPECT_GE(archivedFrames(dir / "audio.m4a"), static_cast<int64_t>(0.99 * handedFrames));
    EXPECT_EQ(readJson(dir / "meta.json")["held_frames"]["mic"]["chance"], "space-returned");
}

}  // namespace
