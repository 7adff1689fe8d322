// The coordinator end to end on real session folders: queue, claim, engine,
// input roads, clean-up, commit, hand-over, and the failure policy's paths.
#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "SessionFixture.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "platform/crypto/Sha256.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/media/AudioFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Cloud/AssemblyAIEngine.h"
#include "scribwell/core/Cloud/CloudHTTP.h"
#include "scribwell/core/Cloud/ElevenLabsEngine.h"
#include "scribwell/core/Cloud/OpenAITranscriptionEngine.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Engines/VerifiedModelStore.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/FarEndVoices.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/core/Transcription/TranscriptionFailurePolicy.h"
#include "scribwell/core/Transcription/TranscriptionInputs.h"
#include "scribwell/core/Transcription/TrackArchiver.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace pipelinetest;
using nlohmann::json;
using Status = TranscriptionCoordinator::Status;
using Segments = std::vector<TranscriptSegment>;

namespace {

// Record shared by many of the tests. The system track starts 1500 ms after the microphone, so a
// system line the engine puts at 0.0–0.9 s on its own track lands at 1500–2400 ms in the
// transcript. The record names both files whether or not they exist: session() writes just the
// tones a test passes it, which is how a missing track is set up.
const json twoTracks = {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
                        {"start_offset_ms", {{"mic", 0}, {"system", 1500}}},
                        {"title", "Weekly sync"}};

// Works on its own copy, so the const records passed in stay as they are. The update is shallow: a
// key in extra replaces the whole value in base, so a nested object such as "files" has to be
// given complete.
json merged(json base, const json& extra) {
    base.update(extra);
    return base;
}

// Everything the coordinator tells the outside world, in order.
struct Recorder {
    // Guards more than this struct: Pipeline takes the same mutex for statuses and for its own
    // deliveredTo, because its callbacks can run on the coordinator's threads while the test
    // reads.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Status> statuses;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Hands out a copy made under the lock, so a test can compare or index it while further events
    // are still being added.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A coordinator wired to a Recorder. Its callbacks hold this object's address, so a Pipeline has
// to stay where it was built and has to outlive the coordinator's last callback; the destructor
// sees to the second.
struct Pipeline {
    Recorder recorder;
    // Called where names and summary are made, after the transcript and the
    // archive, before the hook.
    std::function<void()> onFinish;
    std::unique_ptr<TranscriptionCoordinator> coordinator;
    // The coordinator is given this by pointer and updates it during a run, so it must live longer
    // than the coordinator does.
    ProcessingReport report;
    // Where each delivery found the meeting it was handed.
    std::vector<fs::path> deliveredTo;

    // Being a member with an initialiser, the route is in place before the constructor's body
    // makes the coordinator. A notice is stored as one string, "notice title | body", so tests can
    // compare its place among the finish and deliver events.
    UserNoticeRoute route{[this](const UserNotice& n) { recorder.add("notice " + n.title + " | " + n.body); }};

    // Whatever the caller put in report, handover.finish and handover.deliver is replaced here,
    // while the engine, hook and echo canceller pass through. A test that needs its own deliver
    // callback has to build the coordinator directly.
    explicit Pipeline(TranscriptionCoordinator::Options options = {}) {
        options.report = &report;
        // The event is added first and the lock released before onFinish runs, so a callback set
        // there may use the recorder itself, and the event's place doesn't depend on how long the
        // callback takes.
        options.handover.finish = [this](const OurMeeting& m) {
            recorder.add("finish " + m.path().filename().string());
            if (onFinish) onFinish();
        };
        options.handover.deliver = [this](const OurMeeting& m) {
            // add() locks and unlocks the recorder's mutex by itself. It has to return before the
            // lock below is taken, since a std::mutex locked twice by one thread is undefined
            // behaviour and in practice a deadlock.
            recorder.add("deliver " + m.path().filename().string());
            std::lock_guard lock(recorder.mutex);
            // whereNow() is asked at delivery time, not at queueing time, so a folder that was
            // moved during the run is noted under its new path.
            deliveredTo.push_back(m.whereNow());
        };
        coordinator = std::make_unique<TranscriptionCoordinator>(std::move(options));
        coordinator->setStatusHandler([this](const Status& s) {
            std::lock_guard lock(recorder.mutex);
            recorder.statuses.push_back(s);
        });
    }
    // Members are destroyed in reverse order of declaration, which would take the route and
    // deliveredTo away while the coordinator still lived. Resetting it first makes it finish its
    // work, deliveries included, while everything its callbacks touch is still there.
    ~Pipeline() { coordinator.reset(); }
    std::vector<Status> statuses() {
        std::lock_guard lock(recorder.mutex);
        return recorder.statuses;
    }
    // Returns when the queue is empty. A delivery runs apart from the queue and may still be
    // ahead, so tests that look at deliveries wait for them separately or reset the coordinator.
    void run(const fs::path& session) {
        coordinator->enqueue(session);
        coordinator->waitUntilIdle();
    }
};

// Defaults that keep a run inside the test: the given engine is used, no stop hook is configured,
// and the echo step has no model. Tests replace single fields where they need the real thing.
TranscriptionCoordinator::Options withEngine(std::shared_ptr<TranscriptionEngine> engine) {
    TranscriptionCoordinator::Options options;
    options.engine = std::move(engine);
    options.onStop = [] { return std::optional<std::string>(); };
    // Throwing here takes the run down its skip path, not its failure path: the message ends up in
    // the record under audio_echo_cancellation.skipped and the tracks are transcribed as recorded.
    options.echoCanceller = []() -> std::unique_ptr<EchoCanceller> { throw std::runtime_error("no echo model here"); };
    return options;
}

// A missing transcript is a non-fatal failure and gives back an empty Transcript, so the caller's
// comparison goes on and prints a readable difference instead of dereferencing an empty optional.
Transcript transcriptOf(const fs::path& session) {
    auto t = Transcript::read(session);
    EXPECT_TRUE(t) << "no transcript in " << session;
    return t.value_or(Transcript{});
}

// Answers by track: the microphone's lines or the system's.
std::shared_ptr<ScriptedEngine> perTrackEngine(Segments mine, Segments theirs, std::string name = "parakeet") {
    // Both lists are captured by value, so the engine may outlive the arguments and gives the same
    // answer on each run.
    return std::make_shared<ScriptedEngine>(name, TranscriptionInput::perTrack,
                                            [mine, theirs](const fs::path& audio, int) {
                                                // The side is told by "mic" anywhere in the file's
                                                // name, and any other name gets the system's lines.
                                                // An archive such as "audio.m4a" would therefore
                                                // count as the system track for both sides, so tests
                                                // on archived tracks script their own engine.
                                                return audio.filename().string().find("mic") != std::string::npos ? mine
                                                                                                                  : theirs;
                                            });
}

}  // namespace

// Follows one meeting through the whole run. Of four microphone lines one survives: the second
// repeats the far end's 1500–2400 ms at 1600–2400 ms, the third has no usable time, the fourth is
// punctuation. Of three system lines two survive, moved by 1.5 s: 0.0–0.9 becomes 1500–2400 and
// 1.0–1.4 becomes 2500–2900.
TEST(TranscriptionCoordinator, TranscribesCleansLabelsCommitsAndHandsOver) {
    TestHome home(json{{"on_stop", "true"}});
    auto session = home.session("2026-12-13 10-00 Weekly sync", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // A NaN compares false with every number, so a line starting at NaN has no place in an order
    // by time. It has to be left out before the sort, and the log says how many were.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto engine = perTrackEngine(
        {line(0.2, 1.0, "Good morning everyone."), line(1.6, 2.4, "let us start with the numbers"),
         line(nan, 1.0, "a line without a time"), line(2.5, 2.9, "...")},
        {line(0.0, 0.9, "Let us start with the numbers."), line(1.0, 1.4, "Sounds good to me"),
         line(1.2, 1.3, "Thank you for watching!")});
    // Two far-end voices: the first line is one voice, the second another.
    platform::TaskLocal<FarEndVoices::Override>::Binding voices(
        FarEndVoices::diarizationOverride,
        [](const fs::path&) { return std::optional(std::vector<FarEndVoices::Turn>{{0, 0.95, "S1"}, {0.95, 3, "S2"}}); });

    auto options = withEngine(engine);
    // Reads the hook from the home's config.json instead of the empty answer withEngine() gives.
    // The command there is "true", which succeeds without doing anything, so this test sees the
    // hook started but no effect of it.
    options.onStop = StopHook::configuredCommand;
    Pipeline pipeline(std::move(options));
    pipeline.run(session);

    auto transcript = transcriptOf(session);
    EXPECT_EQ(transcript.engine, "parakeet");
    EXPECT_EQ(transcript.model, "scripted-1");
    // Twenty-four characters ending in Z is the length of a UTC time with milliseconds, as in
    // 2026-12-13T10:00:00.000Z: 10 for the date, 1 for the T, 8 for the time, 4 for the fraction
    // and 1 for the Z.
    EXPECT_EQ(transcript.created_at.size(), 24u);
    EXPECT_EQ(transcript.created_at.back(), 'Z');
    // Offsets applied, sorted, the echo of "them A" and the stock phrase and
    // the punctuation-only line gone.
    EXPECT_EQ(transcript.segments,
              (std::vector<Transcript::Segment>{{"me", 200, 1000, "Good morning everyone."},
                                                {"them A", 1500, 2400, "Let us start with the numbers."},
                                                {"them B", 2500, 2900, "Sounds good to me"}}));

    auto meta = readJson(session / "meta.json");
    EXPECT_EQ(meta["transcription_input"], "per-track");
    EXPECT_EQ(meta["delivery"], "owed");
    EXPECT_EQ(meta["on_stop_hook"], "fired");
    // The one dropped segment is the microphone's echo line. The mode is "raw_audio" because the
    // echo step was skipped; a run whose tracks were cleaned first reports a stricter mode
    // instead.
    EXPECT_EQ(meta["echo_filter"], (json{{"ran", true}, {"dropped_segments", 1}, {"mode", "raw_audio"}}));
    EXPECT_EQ(meta["audio_echo_cancellation"]["skipped"], "no echo model here");
    EXPECT_TRUE(fs::exists(session / "audio.m4a"));  // "keep_audio" defaults to on
    EXPECT_FALSE(fs::exists(session / "mic.caf"));
    EXPECT_FALSE(fs::exists(session / ".transcribing.json"));

    for (auto text : {"echo cancellation skipped — no echo model here; transcribing the tracks as recorded",
                      "transcribing mic.caf (parakeet)", "left out 1 line(s) from parakeet whose times are not numbers",
                      "dropped 1 of 3 them lines with no voice under them", "the far end is 2 voices",
                      "echo filter dropped 1 mic segment(s) duplicating system audio", "done — 3 segments",
                      "on_stop hook started"})
        EXPECT_TRUE(logHas(session, text)) << text;

    // Names and summary first, then the notice, then delivery.
    auto events = pipeline.recorder.all();
    ASSERT_GE(events.size(), 2u);  // delivery runs on its own and may not have started yet
    EXPECT_EQ(events[0], "finish 2026-12-13 10-00 Weekly sync");
    EXPECT_EQ(events[1], "notice Vesk — transcript ready | 2026-12-13 10-00 Weekly sync");
    pipeline.coordinator.reset();  // waits for the delivery it started
    EXPECT_EQ(pipeline.recorder.all().back(), "deliver 2026-12-13 10-00 Weekly sync");
    // Read straight from the recorder without its lock: the coordinator was reset above, so no
    // callback can be writing any more. The 0 is the number of meetings queued behind this one.
    EXPECT_EQ(pipeline.recorder.statuses,
              (std::vector<Status>{Status::transcribing("2026-12-13 10-00 Weekly sync", 0), Status::idle()}));
    EXPECT_EQ(engine->releases, 1);  // released when the queue ran dry

    // Enqueued again: already transcribed, nothing changes.
    Pipeline again(withEngine(engine));
    // A new coordinator knows nothing of the first run, so it is the transcript in the folder that
    // stops it, not something kept in memory.
    again.run(session);
    EXPECT_TRUE(logHas(session, "already transcribed — nothing to do"));
    EXPECT_EQ(again.statuses().back(), Status::idle());
}

// The address space the process has mapped, in kilobytes.
long mappedKilobytes() {
    // Reads the kernel's own figure for this process. "VmSize:" is 7 characters long, so substr(7)
    // leaves the padding, the number and its unit; stol skips the blanks before the number and
    // stops at the unit after it.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

// Counts address space over ten meetings, each with one delivery. The first two are a warm-up,
// leaving eight between the readings; with 8 MB stacks, unjoined threads would add 64 MB, well
// over the 24 MB allowed.
TEST(TranscriptionCoordinator, AFinishedDeliveryGivesItsThreadBack) {
    // Only thread stacks may move the figure: no new allocator arenas (64 MB of address space each).
    ::mallopt(M_ARENA_MAX, 1);
    TestHome home;
    std::atomic<int> delivered = 0;
    auto options = withEngine(perTrackEngine({line(0.2, 1.0, "Hello there.")}, {}));
    // Set on the options directly, with no Pipeline, since Pipeline would put its own deliver
    // callback in this place.
    options.handover.deliver = [&](const OurMeeting&) { ++delivered; };
    TranscriptionCoordinator coordinator(std::move(options));
    long before = 0;
    const int sessions = 10;
    for (int i = 0; i < sessions; ++i) {
        auto session = home.session("2026-12-13 10-0" + std::to_string(i) + " Sync", twoTracks, {{"mic.caf", 0.3}});
        coordinator.enqueue(session);
        // Idle means the queue is empty, not that the delivery was made, so the loop that follows
        // polls the counter. Without it the next meeting could start, or the memory be read, with
        // a delivery still on its way.
        coordinator.waitUntilIdle();
        while (delivered.load() < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Taken after the second meeting, so that what the first runs map once and keep, such as
        // libraries and buffers, isn't counted as growth.
        if (i == 1) before = mappedKilobytes();
    }
    // A thread that is never joined keeps its stack (8 MB) mapped: eight of them would add 64 MB.
    EXPECT_LT(mappedKilobytes() - before, 24 * 1024);
}

// With a working echo canceller the engine gets copies from a scratch folder inside the session,
// and the filter on the text becomes stricter. Voice splitting is off, so the far end is plain
// "them" and not "them A".
TEST(TranscriptionCoordinator, TheEchoStepFeedsCleanedCopiesAndTheStrictFilter) {
    TestHome home(json{{"transcription", {{"split_voices", false}}}});
    auto session = home.session("echo", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // Filled by the engine's calls during the run and read after run() has waited for the queue to
    // empty.
    std::vector<fs::path> sent;
    auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack, [&](const fs::path& audio, int) {
        sent.push_back(fs::canonical(audio));  // the meeting's folder is reached through the program's own hold of it
        // The cleaned copies keep the tracks' names, so a comparison of the whole file name still
        // tells the sides apart although the folder differs.
        return audio.filename() == "mic.caf" ? Segments{line(0.1, 1.0, "hello there")} : Segments{line(2.0, 2.8, "hi")};
    });
    auto options = withEngine(engine);
    options.echoCanceller = TranscriptionCoordinator::defaultEchoCanceller;
    Pipeline pipeline(std::move(options));
    pipeline.run(session);

    ASSERT_EQ(sent.size(), 2u);
    // The folder is judged by its path alone, taken from the first call, because by this point it
    // has been deleted.
    const auto workDir = sent[0].parent_path();
    EXPECT_EQ(workDir.parent_path(), session);
    EXPECT_TRUE(workDir.filename().string().starts_with(".transcription-aec-"));
    EXPECT_FALSE(fs::exists(workDir));  // removed with the rest of the scratch
    auto meta = readJson(session / "meta.json");
    EXPECT_EQ(meta["audio_echo_cancellation"]["sample_rate"], 16000);
    EXPECT_EQ(meta["audio_echo_cancellation"]["cache_directory"], workDir.filename().string());
    EXPECT_GT(meta["audio_echo_cancellation"]["frames"].get<int64_t>(), 0);
    EXPECT_EQ(meta["echo_filter"], (json{{"ran", true}, {"dropped_segments", 0}, {"mode", "residual_exact_phrases"}}));
    EXPECT_TRUE(logHas(session, "audio echo cancellation complete; original tracks kept"));
    // The cleaned copies sit on the session's time line (the far end starts
    // 1.5 s in): no offset is added again.
    EXPECT_EQ(transcriptOf(session).segments,
              (std::vector<Transcript::Segment>{{"me", 100, 1000, "hello there"}, {"them", 2000, 2800, "hi"}}));
}

// A system track in stereo with its sound on one side only (a source panned
// hard to one side), or on both in opposite phase, beside a silent microphone: the far end is heard on
// either side, with the echo step and without it, and what the engines read
// of the file they get (whisper's reader, and the speech package's, which
// the other local engines and the voice separation use) holds that sound.
TEST(TranscriptionCoordinator, ASystemTrackWithSoundOnOneSideIsTranscribed) {
    // What the engines hear: one side alone at its level (rms 0.212), the
    // silent side taking no share; two sides in opposite phase (no
    // amplitudes given), whose average is silence, added the right way round.
    struct Case { const char* name; std::vector<float> system; bool echo; double heard; };
    // The rms of a sine is its peak over the square root of two: 0.3 / 1.414 = 0.212. Averaging
    // the sound with a silent side would give 0.106, and averaging opposite phases would give 0,
    // so both miss the 0.01 tolerance used below.
    const double whole = 0.3 / std::sqrt(2.0);
    for (const auto& c : {Case{"right", {0.0f, 0.3f}, false, whole}, Case{"left", {0.3f, 0.0f}, false, whole},
                          Case{"right-echo", {0.0f, 0.3f}, true, whole}, Case{"left-echo", {0.3f, 0.0f}, true, whole},
                          Case{"opposite-echo", {}, true, whole}}) {
        SCOPED_TRACE(c.name);
        TestHome home(json{{"offline_echo_cancellation", c.echo}, {"keep_audio", false},
                           {"transcription", {{"split_voices", false}}}});
        // This record has no start offsets, so the line the engine puts at 0.5–1.5 s is expected
        // at 500–1500 ms with and without the echo step.
        auto session = home.session(c.name, {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}});
        writeTone(session / "mic.caf", 3, {0.0f});
        if (!c.system.empty()) {
            writeTone(session / "system.caf", 3, c.system);
        } else {
            const int rate = 48000;
            // Interleaved stereo: 2 channels × 3 s × 48000 gives 288000 samples, or 144000 frames.
            // Frame i has its left sample at 2i and its right one, the same value negated, at 2i +
            // 1.
            std::vector<float> frames(2 * 3 * rate);
            for (size_t i = 0; i < frames.size() / 2; ++i)
                frames[2 * i + 1] = -(frames[2 * i] = 0.3f * float(std::sin(2 * M_PI * 220 * double(i) / rate)));
            auto writer = platform::AudioFileWriter::create(session / "system.caf", platform::AudioFileWriter::Format::caf16,
                                                            rate, 2);
            // The count is in frames, not samples: 3 × 48000 = 144000 frames covers all 288000
            // values in the buffer.
            writer->write(frames.data(), 3 * rate);
            writer->close();
        }

        // The engine fills heard from inside the run and the test reads it afterwards on its own
        // thread; both sides take this lock.
        std::mutex heardMutex;
        std::vector<double> heard;  // rms of the whisper reader's samples, then the speech package's
        // Sums in double so that about 48000 small squares don't lose precision, and gives 0 for
        // an empty vector instead of dividing by zero. A reader that returned nothing then shows
        // up as a level of 0.
        auto rmsOf = [](const std::vector<float>& v) {
            double sum = 0;
            for (float x : v) sum += double(x) * x;
            return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
        };
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack, [&](const fs::path& audio, int) {
            // The microphone's file, if it comes here at all, answers with no lines, so the single
            // expected segment can come from nowhere but the system track.
            if (audio.filename() != "system.caf") return Segments{};
            std::vector<float> whisper;
            WhisperPCMReader reader(audio, 16000 * 60);
            while (auto chunk = reader.nextChunk()) whisper.insert(whisper.end(), chunk->begin(), chunk->end());
            const auto speech = brookvoice::AudioConverter().resampleAudioFile(audio);
            std::lock_guard lock(heardMutex);
            // Stored in a fixed order and replaced as a whole. If the engine is not called for the
            // system track the vector stays empty, which the size check below catches before the
            // levels are compared.
            heard = {rmsOf(whisper), rmsOf(speech)};
            return Segments{line(0.5, 1.5, "from the far end")};
        });
        auto options = withEngine(engine);
        options.echoCanceller = TranscriptionCoordinator::defaultEchoCanceller;
        Pipeline pipeline(std::move(options));
        pipeline.run(session);

        EXPECT_EQ(transcriptOf(session).segments, (std::vector<Transcript::Segment>{{"them", 500, 1500, "from the far end"}}));
        EXPECT_TRUE(logHas(session, "transcribing system.caf (parakeet)"));
        EXPECT_FALSE(logHas(session, "system.caf is inaudible"));
        // Compares two booleans, so it fails both when the echo step was asked for and didn't
        // finish and when it ran without being asked.
        EXPECT_EQ(logHas(session, "audio echo cancellation complete"), c.echo) << testing::PrintToString(logLines(session));
        std::lock_guard lock(heardMutex);
        ASSERT_EQ(heard.size(), 2u);
        for (double level : heard) EXPECT_NEAR(level, c.heard, 0.01);
    }
}

// Runs a real Whisper runtime on a tiny model written for the test. The words it gives can't be
// foreseen, so the test accepts either ending and checks what has to hold for each: a non-empty
// transcript and an idle status, or the record of having given up.
TEST(TranscriptionCoordinator, RunsTheRealWhisperEngineOnARecordedSession) {
    TestHome home(json{{"offline_echo_cancellation", false}, {"transcription", {{"split_voices", false}}}});
    testsupport::TempDir models;
    testsupport::writeTinyWhisperModel(models / "ggml-tiny.bin");
    // Size and SHA-256 are both taken from the file just written, so the manifest describes
    // exactly the model that lies in the store's folder.
    const auto bytes = static_cast<int64_t>(fs::file_size(models / "ggml-tiny.bin"));
    VerifiedModelStore::Manifest manifest{"tiny-test", "ggml-tiny.bin", std::string(40, '0'), "http://127.0.0.1:1/unused",
                                          bytes, platform::Sha256::hexOfFile(models / "ggml-tiny.bin")};
    auto whisper = std::make_shared<WhisperEngine>(WhisperModelStore(models.path(), manifest),
                                                   WhisperRuntime::makeWhisperCPP(), std::vector<std::string>{"en"}, 600);
    auto session = home.session("whisper", {{"files", {{"mic", "mic.wav"}}}});
    writeTone(session / "mic.wav", 2, {0.4f});

    auto options = withEngine(whisper);
    options.echoCanceller = TranscriptionCoordinator::defaultEchoCanceller;
    Pipeline pipeline(std::move(options));
    pipeline.run(session);

    // The random model's text is noise; either it recognised something and the
    // transcript names whisper, or nothing and the policy gave up at once.
    if (auto transcript = Transcript::read(session)) {
        EXPECT_EQ(transcript->engine, whisper->name());
        EXPECT_FALSE(transcript->segments.empty());
        EXPECT_EQ(pipeline.statuses().back(), Status::idle());
    } else {
        EXPECT_EQ(readJson(session / "meta.json")["transcription_failed"],
                  "No speech was recognized; audio kept for a manual retry.");
    }
    EXPECT_TRUE(logHas(session, "transcribing mic.wav (" + whisper->name() + ")"));
    EXPECT_FALSE(fs::exists(session / ".transcribing.json"));
}

// The status line and the processing report hear of a meeting queued
// while another runs, at once and with the same count, each time the count
// changes; each next run is told with those still behind it.
TEST(TranscriptionCoordinator, BothViewsOfTheQueueCountTheMeetingsQueuedWhileOneRuns) {
    // Holds the first meeting inside its engine call while two more are queued, so the counts are
    // the same on any machine. The statuses go 0, 1, 2 for the first meeting as the others join,
    // then 1 for the second and 0 for the third as the queue drains.
    TestHome home(json{{"offline_echo_cancellation", false}});
    const json files = {{"files", {{"mic", "mic.caf"}}}};
    auto first = home.session("a-first", files, {{"mic.caf", 0.3}});
    auto second = home.session("b-second", files, {{"mic.caf", 0.3}});
    auto third = home.session("c-third", files, {{"mic.caf", 0.3}});
    std::promise<void> letGo;
    auto goes = letGo.get_future().share();
    auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                   [goes](const fs::path&, int call) -> Segments {
                                                       // The call number runs over the engine's whole life,
                                                       // starting at 0, so just the first meeting waits.
                                                       // The future is shared because the script is a
                                                       // copyable std::function and a plain future can't be
                                                       // copied.
                                                       if (call == 0) goes.wait();
                                                       return {line(0.1, 1, "hello")};
                                                   });
    Pipeline pipeline(withEngine(engine));
    pipeline.coordinator->enqueue(first);
    // Waits until the engine is inside its first call. Queueing earlier could put a second meeting
    // in before the first has started, and the list of statuses would be a different one.
    ASSERT_TRUE(comesTrue([&] { return engine->calls.load() == 1; }));
    pipeline.coordinator->enqueue(second);
    pipeline.coordinator->enqueue(third);
    pipeline.coordinator->enqueue(third);  // already queued: nothing to tell
    // Compared straight after enqueue() returns, with no waiting, so the test also demands that a
    // new count is told during the call. The repeated third meeting adds no status.
    EXPECT_EQ(pipeline.statuses(), (std::vector<Status>{Status::transcribing("a-first", 0),
                                                        Status::transcribing("a-first", 1),
                                                        Status::transcribing("a-first", 2)}));
    ASSERT_TRUE(pipeline.report.current());
    EXPECT_EQ(pipeline.report.current()->queued, 2);
    letGo.set_value();
    pipeline.coordinator->waitUntilIdle();
    EXPECT_EQ(pipeline.statuses(),
              (std::vector<Status>{Status::transcribing("a-first", 0), Status::transcribing("a-first", 1),
                                   Status::transcribing("a-first", 2), Status::transcribing("b-second", 1),
                                   Status::transcribing("c-third", 0), Status::idle()}));
    // With the queue empty there is no current run to report, in step with the idle status that
    // ends the list above.
    EXPECT_FALSE(pipeline.report.current());
}

// A queued meeting whose name holds a folder of the user's by the time its
// turn comes (moved there, or a link to it): nothing is done there, and
// nothing failed, so nothing says so.
TEST(TranscriptionCoordinator, AMeetingSwappedForAFolderOfTheUsersIsNoFailure) {
    // The swap is made before the meeting is queued, so at its turn the name already leads to the
    // user's folder. The run starts and goes straight back to idle: no failed status, no notice
    // and no hand-over.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        TestHome home(json{{"offline_echo_cancellation", false}});
        const auto session = home.session("a-first", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
        // The user's folder has a record that names a microphone track too, but it isn't written
        // by session() and so lacks the keys that helper fills in. Having a "meta.json" and a
        // track must not be enough to be taken for a meeting.
        const fs::path user = home.root() / "Survey";
        fs::create_directories(user);
        std::ofstream(user / "meta.json") << R"({"project": "survey", "files": {"mic": "mic.caf"}})";
        std::ofstream(user / "mic.caf") << "the survey's audio";
        const auto before = foreigntest::contentsOf(user);
        foreigntest::swapIn(session, user, home.root() / "moved", link);
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                       [](const fs::path&, int) -> Segments { return {line(0.1, 1, "hello")}; });
        Pipeline pipeline(withEngine(engine));
        pipeline.run(session);
        EXPECT_EQ(pipeline.statuses(), (std::vector<Status>{Status::transcribing("a-first", 0), Status::idle()}));
        EXPECT_TRUE(pipeline.recorder.all().empty());
        // Where the user's files are depends on the case: behind a link they stay in their own
        // folder, otherwise that folder itself now bears the meeting's name. Comparing the whole
        // contents would also show a log or claim left there.
        EXPECT_EQ(foreigntest::contentsOf(link ? user : session), before);
    }
}

namespace {
// A tone of `hz` on one channel, 3 s at 16 kHz.
void writeHz(const fs::path& path, double hz) {
    // The pitch tells afterwards which file a track came from. One channel for 3 s at 16 kHz is
    // 48000 samples, and with a single channel the number of samples is also the number of frames.
    constexpr int rate = 16000;
    std::vector<float> frames(3 * rate);
    for (size_t f = 0; f < frames.size(); ++f) frames[f] = 0.4f * static_cast<float>(std::sin(2 * M_PI * hz * double(f) / rate));
    auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::caf16, rate, 1);
    writer->write(frames.data(), int64_t(frames.size()));
    writer->close();
}

// The tone on `channel` of an audio file, in Hz to the nearest 10, from its
// rising zero crossings; 0 when it can't be read.
int toneOf(const fs::path& path, int channel = 0) {
    // Counts the steps from below zero to zero or above, one per cycle. A 440 Hz tone of 3 s
    // starts at zero and so shows about 1319 of them; 1319 / 3 = 439.7, and rounding to tens gives
    // 440. The rounding also takes up the little padding an encoder may add.
    try {
        auto file = platform::AudioFile::open(path);
        const int channels = file->channels();
        // An archive may not declare its length: read to the end.
        std::vector<float> data;
        // The reader counts in frames while the buffer holds samples, hence the factor of channels
        // here and in the insert below. The loop ends when a read gives 0 frames.
        std::vector<float> block(size_t(4096 * channels));
        while (const int64_t got = file->read(block.data(), 4096))
            data.insert(data.end(), block.begin(), block.begin() + got * channels);
        const int64_t frames = int64_t(data.size()) / channels;
        int rising = 0;
        for (int64_t f = 1; f < frames; ++f)
            if (data[size_t((f - 1) * channels + channel)] < 0 && data[size_t(f * channels + channel)] >= 0) ++rising;
        const double seconds = double(frames) / file->sampleRate();
        // A file with no frames gives 0, the same answer as an unreadable one, and no tone the
        // tests write rounds to that.
        return seconds > 0 ? int(std::lround(rising / seconds / 10)) * 10 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}
}  // namespace

// A meeting whose folder is moved away at some moment of its run, a folder
// of the user's (holding a copy of the meeting's record, so that a fresh
// look would take it for the meeting, and 700 Hz tracks) or a link to it
// put under its name: the meeting's own tracks are transcribed and
// archived, its record kept and its hook fired wherever it went, and the
// user's folder keeps every byte.
TEST(TranscriptionCoordinator, AMeetingSwappedAtAnyMomentOfItsRunKeepsItsOwnAudioTranscriptAndRecord) {
    // The two moments cover different stages. A swap in the engine's first call comes before the
    // tracks are read, so transcript, archive, record and hook all have to find the moved folder;
    // a swap before the hook comes after the transcript and the archive.
    enum class Moment { inTheEngine, beforeTheHook };
    for (const auto moment : {Moment::inTheEngine, Moment::beforeTheHook}) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(moment == Moment::inTheEngine ? "in the engine's call" : "before the hook") +
                         (link ? ", a link to the user's folder" : ", the user's folder itself"));
            // Kept outside the home, so that what the hook writes can't change the folders whose
            // contents are compared at the end.
            testsupport::TempDir out;
            const fs::path heard = out / "hook.txt";
            // The hook writes two lines: its working directory, then the argument the program
            // appends to the command. The second printf has no argument of its own, and a shell
            // takes a word after a redirection as one, so the appended session path is what it
            // prints.
            TestHome home(json{{"offline_echo_cancellation", false},
                               {"keep_audio", true},
                               {"on_stop", "printf '%s\\n' \"$(pwd)\" > '" + heard.string() + "'; printf '%s\\n' >> '" +
                                               heard.string() + "'"}});
            const auto session = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}});
            writeHz(session / "mic.caf", 440);
            writeHz(session / "system.caf", 550);
            const fs::path user = home.root() / "Survey", moved = home.root() / "moved";
            fs::create_directories(user);
            // The copied record makes the user's folder look like the meeting. A step that looked
            // the name up again would accept it and then hear 700 Hz, which no assertion here
            // allows.
            fs::copy_file(session / "meta.json", user / "meta.json");
            writeHz(user / "mic.caf", 700);
            writeHz(user / "system.caf", 700);
            const auto before = foreigntest::contentsOf(user);
            const auto swap = [&] { foreigntest::swapIn(session, user, moved, link); };

            auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                           [&](const fs::path& audio, int call) -> Segments {
                                                               // The swap comes before toneOf() opens the file, so
                                                               // the path handed to the engine has to lead to the
                                                               // meeting's own track even after the folder has
                                                               // changed its name.
                                                               if (moment == Moment::inTheEngine && call == 0) swap();
                                                               // Adding the call number sets the lines a second
                                                               // apart, 0.1–0.9 and 1.1–1.9. They don't overlap,
                                                               // their order is fixed, and their texts differ, so
                                                               // neither sorting nor the echo filter can hide one.
                                                               return {line(0.1 + call, 0.9 + call,
                                                                            "tone " + std::to_string(toneOf(audio)))};
                                                           });
            auto options = withEngine(engine);
            options.onStop = StopHook::configuredCommand;
            Pipeline pipeline(std::move(options));
            // onFinish is called after the transcript and the archive are made and before the
            // hook, which makes it the place for the later swap.
            if (moment == Moment::beforeTheHook) pipeline.onFinish = swap;
            pipeline.run(session);

            // The meeting's own transcript, archive and record, where it went.
            std::vector<std::string> texts;
            for (const auto& segment : transcriptOf(moved).segments) texts.push_back(segment.text);
            EXPECT_EQ(texts, (std::vector<std::string>{"tone 440", "tone 550"}));
            EXPECT_EQ(toneOf(moved / "audio.m4a", 0), 440);
            EXPECT_EQ(toneOf(moved / "audio.m4a", 1), 550);
            EXPECT_FALSE(fs::exists(moved / "mic.caf"));
            const auto record = readJson(moved / "meta.json");
            EXPECT_EQ(record["files"], (json{{"mic", "audio.m4a"}, {"system", "audio.m4a"}}));
            EXPECT_EQ(record["on_stop_hook"], "fired");
            // The hook ran in the meeting's folder and was told where it is now.
            const auto lines = [&] {
                const auto text = testsupport::readText(heard);
                return std::count(text.begin(), text.end(), '\n');
            };
            // The hook is a process of its own that may still be running when the queue is idle.
            // Waiting for the second newline makes sure both of its lines are there before they
            // are compared.
            ASSERT_TRUE(comesTrue([&] { return lines() == 2; }));
            // Canonical, because the hook's working directory and the delivered path are both
            // expected as the folder's resolved path, which can differ from the spelling of the
            // temporary folder.
            const std::string there = fs::canonical(moved).string();
            EXPECT_EQ(testsupport::readText(heard), there + "\n" + there + "\n");
            EXPECT_TRUE(logHas(moved, "on_stop hook started"));
            // Delivery is handed the meeting where it went.
            ASSERT_TRUE(comesTrue([&] {
                std::lock_guard lock(pipeline.recorder.mutex);
                return !pipeline.deliveredTo.empty();
            }));
            {
                std::lock_guard lock(pipeline.recorder.mutex);
                EXPECT_EQ(pipeline.deliveredTo, std::vector<fs::path>{there});
            }
            // The user's folder, byte for byte.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : session), before) << testsupport::readText((link ? user : session) / "transcribe.log");
        }
    }
}

// A run that fails after the meeting's folder was moved away and a folder
// of the user's (a copy of the meeting's record, 700 Hz tracks) or a link
// to it put under its name: the failure is recorded, logged and, when the
// run gives up, the audio archived in the meeting's own folder, wherever it
// went; the user's folder keeps every byte.
TEST(TranscriptionCoordinator, AFailedRunOfAMeetingSwappedAwayIsRecordedInTheMeetingItself) {
    enum class Fault { ofTheRecording, ofTheMachine, noSpeech };
    struct Case {
        const char* name;
        Fault fault;
        bool atOnce = false;  // asked for at once (the command line), not queued
    };
    // The faults take different ways out: one of the recording counts an attempt and leaves the
    // tracks, a missing connection is deferred without counting, and no speech gives up and
    // archives. The last case takes the direct call, where the caller gets the exception as well.
    const Case cases[] = {{"a fault of the recording", Fault::ofTheRecording},
                          {"no connection", Fault::ofTheMachine},
                          {"no speech, given up", Fault::noSpeech},
                          {"no speech, asked for at once", Fault::noSpeech, true}};
    for (const auto& c : cases) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            TestHome home(json{{"offline_echo_cancellation", false}, {"keep_audio", true}});
            const auto session = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}});
            writeHz(session / "mic.caf", 440);
            writeHz(session / "system.caf", 550);
            const fs::path user = home.root() / "Survey", moved = home.root() / "moved";
            fs::create_directories(user);
            fs::copy_file(session / "meta.json", user / "meta.json");
            writeHz(user / "mic.caf", 700);
            writeHz(user / "system.caf", 700);
            const auto before = foreigntest::contentsOf(user);

            auto engine = std::make_shared<ScriptedEngine>(
                "parakeet", TranscriptionInput::perTrack, [&](const fs::path&, int call) -> Segments {
                    // The folder is swapped before the fault occurs, so all the bookkeeping of the
                    // failure happens when the old name already leads to the user's folder.
                    if (call == 0) foreigntest::swapIn(session, user, moved, link);
                    switch (c.fault) {
                    case Fault::ofTheRecording: throw std::runtime_error("decoder blew up");
                    case Fault::ofTheMachine:
                        throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "offline");
                    case Fault::noSpeech: break;
                    }
                    // Reached just for the case without speech, since the other two throw. A line
                    // of blanks is no text, so the run ends as an empty transcript and not as an
                    // engine error.
                    return {line(0.1, 0.9, "   ")};
                });
            Pipeline pipeline(withEngine(engine));
            // A queued run keeps its failure to the record, the log and the status.
            // transcribeNow() records it the same way and then throws it to whoever asked.
            if (c.atOnce)
                EXPECT_THROW(pipeline.coordinator->transcribeNow(session), TranscriptionCoordinator::EmptyTranscript);
            else
                pipeline.run(session);

            const auto record = readJson(moved / "meta.json");
            EXPECT_TRUE(record.contains("transcription_failure")) << record.dump();
            EXPECT_TRUE(logHas(moved, "transcription failed: "));
            switch (c.fault) {
            case Fault::ofTheRecording:
                EXPECT_EQ(record.value("transcription_attempts", 0), 1);
                EXPECT_EQ(toneOf(moved / "mic.caf"), 440);
                break;
            case Fault::ofTheMachine:
                EXPECT_EQ(record.value("transcription_deferred", false), true);
                EXPECT_FALSE(record.contains("transcription_attempts"));
                EXPECT_EQ(toneOf(moved / "mic.caf"), 440);
                break;
            case Fault::noSpeech:
                // Given up: the meeting's own tracks are archived where it went.
                EXPECT_TRUE(record.contains("transcription_failed"));
                EXPECT_EQ(toneOf(moved / "audio.m4a", 0), 440);
                EXPECT_EQ(toneOf(moved / "audio.m4a", 1), 550);
                EXPECT_EQ(record["files"], (json{{"mic", "audio.m4a"}, {"system", "audio.m4a"}}));
                break;
            }
            // The claim has to go even though the folder moved while it was held; left behind, it
            // would mark the meeting as still being worked on.
            EXPECT_FALSE(fs::exists(moved / SessionClaim::fileName));
            // The user's folder, byte for byte.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : session), before)
                << testsupport::readText((link ? user : session) / "meta.json");
        }
    }
}

// The archive made while the meeting's folder is moved away and a folder of
// the user's (a copy of the meeting's record, 700 Hz tracks) or a link to
// it put under its name: the encoder, in a process of its own, reads the
// meeting's own tracks wherever they went, and the user's folder keeps
// every byte.
TEST(TrackArchiver, AMeetingSwappedWhileItsArchiveIsMadeArchivesItsOwnTracks) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        TestHome home;
        const auto session = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}});
        writeHz(session / "mic.caf", 440);
        writeHz(session / "system.caf", 550);
        const fs::path user = home.root() / "Survey", moved = home.root() / "moved";
        fs::create_directories(user);
        fs::copy_file(session / "meta.json", user / "meta.json");
        writeHz(user / "mic.caf", 700);
        writeHz(user / "system.caf", 700);
        const auto before = foreigntest::contentsOf(user);

        // Judged before the swap: from here on the meeting is known through this object and not
        // through its path, and that is what lets the archive follow the folder.
        const auto meeting = OurMeeting::judge(session);
        ASSERT_TRUE(meeting);
        // compress() takes the encoder as a callable, which gives the test a moment after the
        // tracks were chosen and before they are read. The real encoder then runs with the
        // arguments unchanged.
        const auto result = TrackCompressor::compress(*meeting, [&](const auto& mic, const auto& system, const fs::path& to) {
            foreigntest::swapIn(session, user, moved, link);
            return TrackArchiver::encode(mic, system, to);
        });
        EXPECT_EQ(result, TrackCompressor::Result::done);
        EXPECT_EQ(toneOf(moved / "audio.m4a", 0), 440);
        EXPECT_EQ(toneOf(moved / "audio.m4a", 1), 550);
        EXPECT_FALSE(fs::exists(moved / "mic.caf"));
        EXPECT_FALSE(fs::exists(moved / "system.caf"));
        const auto record = readJson(moved / "meta.json");
        EXPECT_EQ(record["files"], (json{{"mic", "audio.m4a"}, {"system", "audio.m4a"}}));
        // Besides pointing both tracks at the archive, the record keeps the names of the files it
        // was made from, which are gone by now.
        EXPECT_EQ(record["archived_from"], (json{{"mic", "mic.caf"}, {"system", "system.caf"}}));
        EXPECT_EQ(foreigntest::contentsOf(link ? user : session), before);
    }
}

// A fault of the machine, here no connection, sets a meeting aside without counting an attempt.
// Both wait until something new is queued, then run before it in their old order: a, b fail, then
// a, b, c succeed.
TEST(TranscriptionCoordinator, MachineFaultsAreHeldBackUncountedAndRetriedAheadOfTheNextSession) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto first = home.session("a-first", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    auto second = home.session("b-second", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    auto third = home.session("c-third", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    std::atomic<bool> offline = true;
    std::promise<void> secondQueued;
    auto waitForSecond = secondQueued.get_future().share();
    std::vector<std::string> order;
    std::mutex orderLock;
    auto engine = std::make_shared<ScriptedEngine>(
        "parakeet", TranscriptionInput::perTrack, [&](const fs::path& audio, int call) -> Segments {
            // Holds the first call until the second meeting is queued. Without this the first
            // could fail and the queue run dry before the second came, and the second would then
            // bring the first back as an earlier one.
            if (call == 0) waitForSecond.wait();  // both sessions are in one drain
            {
                std::lock_guard lock(orderLock);
                order.push_back(fs::canonical(audio).parent_path().filename().string());
            }
            if (offline) throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "not connected");
            return {line(0.1, 1, "hello")};
        });
    Pipeline pipeline(withEngine(engine));
    pipeline.coordinator->enqueue(first);
    pipeline.coordinator->enqueue(second);
    pipeline.coordinator->enqueue(second);  // already queued: nothing changes
    secondQueued.set_value();
    pipeline.coordinator->waitUntilIdle();

    // Neither is retried in the same drain, and the user hears of it once.
    EXPECT_EQ(order, (std::vector<std::string>{"a-first", "b-second"}));
    // The queue ends on the last meeting's outcome instead of idle, so the status goes on showing
    // that something is waiting.
    EXPECT_EQ(pipeline.statuses().back(), Status::failed("b-second", Status::Outcome::deferred));
    for (const auto& session : {first, second}) {
        auto meta = readJson(session / "meta.json");
        EXPECT_EQ(meta["transcription_deferred"], true);
        EXPECT_FALSE(meta.contains("transcription_attempts"));
        EXPECT_TRUE(logHas(session, "transcription failed: not connected"));
        EXPECT_EQ(meta["transcription_failure"]["kind"], "no_connection");
    }
    EXPECT_EQ(pipeline.recorder.all(),
              (std::vector<std::string>{"notice Vesk — transcription is waiting | a-first: Couldn't reach the "
                                        "transcription service: no connection. It tries again by itself when the "
                                        "computer is online."}));

    // The next session brings both back, in their order, ahead of itself.
    offline = false;
    pipeline.run(third);
    // The list still holds the two failed tries from before; the last three entries are the new
    // drain, with the new meeting last.
    EXPECT_EQ(order, (std::vector<std::string>{"a-first", "b-second", "a-first", "b-second", "c-third"}));
    for (const auto& session : {first, second, third}) EXPECT_EQ(transcriptOf(session).segments.size(), 1u);
    EXPECT_EQ(pipeline.statuses().back(), Status::idle());
    // A transcript made ends the failure the record kept.
    EXPECT_FALSE(readJson(first / "meta.json").contains("transcription_failure"));
    EXPECT_EQ(TranscriptionTrouble::read(first), std::nullopt);
}

// Whisper's model has come (put in place by hand, with no connection): the
// meetings whose last run waited for it are queued again at once, with a
// line in their log; those that wait for anything else, or gave up, stay.
TEST(TranscriptionCoordinator, AModelThatArrivesBringsBackOnlyTheMeetingsWaitingForIt) {
    // Eight... the cases below share one record shape and differ in cause, subject and whether the
    // meeting gave up, so what brings one back can be read from the table.
    TestHome home(json{{"offline_echo_cancellation", false}});
    using Cause = TranscriptionTrouble::Cause;
    // Built from the real error so that the text always matches its current wording. The older
    // record has no subject and a general cause, which leaves this text as the sole sign that it
    // waited for the model.
    const std::string refusal =
        VerifiedModelStore::Error::unusableModel("ggml-large-v3-turbo-q5_0.bin", "not a model", std::nullopt).what();
    struct Case {
        const char* name;
        TranscriptionTrouble trouble;
        bool gaveUp;
        bool resumed;
    };
    // Cases c and g open with the same words, "whisper could not be prepared", and have the same
    // cause. Just c goes on with the refusal of the model, so it comes back while g, which ran out
    // of memory, stays.
    const std::vector<Case> cases = {
        {"a-offline-whisper", {Cause::offline, false, std::nullopt, "no connection", "whisper"}, false, true},
        {"b-refused-whisper", {Cause::modelRefused, false, std::nullopt, refusal, "whisper"}, false, true},
        {"c-older-record", {Cause::other, false, std::nullopt, "whisper could not be prepared: " + refusal, ""}, false, true},
        {"d-cloud-offline", {Cause::offline, false, std::nullopt, "no connection", ""}, false, false},
        {"e-offline-gigaam", {Cause::offline, false, std::nullopt, "no connection", "gigaam"}, false, false},
        {"f-gave-up", {Cause::offline, false, std::nullopt, "no connection", "whisper"}, true, false},
        {"g-other-failure", {Cause::other, false, std::nullopt, "whisper could not be prepared: out of memory", ""}, false,
         false},
    };
    std::vector<fs::path> dirs;
    for (const auto& c : cases) {
        json meta = {{"files", {{"mic", "mic.caf"}}},
                     {"transcription_deferred", true},
                     {std::string(TranscriptionTrouble::recordKey), c.trouble.recorded()}};
        // This key marks a meeting that gave up. It outweighs the cause: case f waited for whisper
        // offline, exactly as case a did, and still isn't queued again.
        if (c.gaveUp) meta["transcription_failed"] = "no connection";
        dirs.push_back(home.session(c.name, meta, {{"mic.caf", 0.3}}));
    }
    Pipeline pipeline(withEngine(perTrackEngine({line(0.1, 1, "hello")}, {})));
    pipeline.coordinator->resumeWaitingForModel(home.root(), "whisper");
    pipeline.coordinator->waitUntilIdle();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Transcript::read(dirs[i]).has_value(), cases[i].resumed) << cases[i].name;
        EXPECT_EQ(logHas(dirs[i], "the whisper model is in place and checked now — transcribing again"), cases[i].resumed)
            << cases[i].name;
    }
}

// Feeds errors to the policy directly and reads back what it stored, both as raw JSON and through
// TranscriptionTrouble. The messages are in Russian, so a cause found by searching for English
// words would come out wrong.
TEST(TranscriptionFailurePolicy, RecordsEachFailuresKindAndTimeFromItsTypeWhateverItsWording) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    UserNoticeRoute quiet([](const UserNotice&) {});
    // Texts in another language, as the resolver words its own error, change nothing.
    interface_language::Scope russian(InterfaceLanguage::russian);
    using Cause = TranscriptionTrouble::Cause;
    // Wraps the error in an exception_ptr, the form in which the policy takes it, so its concrete
    // type is kept for the policy to look at.
    auto net = [](platform::UrlErrorCode code) { return std::make_exception_ptr(platform::NetError(code, "сеть")); };
    // The cause is what the reader returns and kind is the string in the file. They aren't one to
    // one in name, for example modelNotPublished is stored as "model_missing". The subject is the
    // model or service to name, and is empty where there is none.
    struct Case {
        const char* name;
        std::exception_ptr error;
        Cause cause;
        std::string kind;
        std::string subject;
    };
    const Case cases[] = {
        {"offline", net(platform::UrlErrorCode::notConnectedToInternet), Cause::offline, "no_connection", ""},
        {"download", std::make_exception_ptr(EnginePreparationFailed("whisper", net(platform::UrlErrorCode::cannotFindHost))),
         Cause::offline, "no_connection", "whisper"},
        {"unpublished",
         std::make_exception_ptr(EnginePreparationFailed(
             "parakeet", std::make_exception_ptr(UnpublishedModel::Missing(UnpublishedModel::Which::parakeetV3)))),
         Cause::modelNotPublished, "model_missing", ""},
        {"nokey", std::make_exception_ptr(AssemblyAIEngine::EngineError::noAPIKey(CloudService::assemblyAI)), Cause::noKey,
         "no_key", "AssemblyAI"},
        {"nokey-prepared",
         std::make_exception_ptr(EnginePreparationFailed(
             "openai", std::make_exception_ptr(OpenAITranscriptionEngine::EngineError::noAPIKey(CloudService::openAI)))),
         Cause::noKey, "no_key", "OpenAI"},
        {"nokey-elevenlabs", std::make_exception_ptr(ElevenLabsEngine::EngineError::noAPIKey(CloudService::elevenLabs)),
         Cause::noKey, "no_key", "ElevenLabs"},
        {"nothing-runs", std::make_exception_ptr(EngineUnavailable::noLocalModels()), Cause::noKey, "no_key", ""},
        {"refused", std::make_exception_ptr(CloudHTTP::Failure::unauthorized("elevenlabs", "upload", 401, "нет")),
         Cause::keyRefused, "key_refused", "ElevenLabs"},
        {"model-refused",
         std::make_exception_ptr(EnginePreparationFailed(
             "whisper", std::make_exception_ptr(VerifiedModelStore::Error::unusableModel("ggml.bin", "не грузится",
                                                                                          std::nullopt)))),
         Cause::modelRefused, "model_refused", "whisper"},
        {"other", std::make_exception_ptr(std::runtime_error("decoder blew up")), Cause::other, "other", ""},
    };
    for (const auto& c : cases) {
        auto session = home.session(c.name, {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
        // Cut down to whole seconds so a time stored without its fraction still passes. A run at
        // 10:00:05.7 stored as 10:00:05 would otherwise lie before its own start.
        const auto before = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        TranscriptionFailurePolicy::record(c.error, OurMeeting::judge(session).value(), nullptr, false);
        const auto stored = readJson(session / "meta.json")["transcription_failure"];
        EXPECT_EQ(stored["kind"], c.kind) << c.name;
        const auto trouble = TranscriptionTrouble::read(session);
        ASSERT_TRUE(trouble) << c.name;
        EXPECT_EQ(trouble->cause, c.cause) << c.name;
        EXPECT_EQ(trouble->subject, c.subject) << c.name;
        EXPECT_EQ(trouble->detail, describe(c.error)) << c.name;
        ASSERT_TRUE(trouble->when) << c.name;
        EXPECT_GE(*trouble->when, before) << c.name;
        EXPECT_LE(*trouble->when, std::chrono::system_clock::now()) << c.name;
        EXPECT_FALSE(trouble->gaveUp) << c.name;
    }

    // A failure retrying cannot change gives up, and reads so.
    auto session = home.session("silent", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    // A rejection with status 400 gives up on the first failure, without three attempts, because
    // the same request would be refused again. The cause stays "other"; giving up is a separate
    // field.
    TranscriptionFailurePolicy::record(std::make_exception_ptr(CloudHTTP::Failure::rejected("openai", "upload", 400, "x")),
                                       OurMeeting::judge(session).value(), nullptr, false);
    const auto trouble = TranscriptionTrouble::read(session);
    ASSERT_TRUE(trouble);
    EXPECT_TRUE(trouble->gaveUp);
    EXPECT_EQ(trouble->cause, Cause::other);
}

// An error that may lie in the recording is tried three times over separate starts. After the
// first and second the tracks stay as they were; the third gives up, archives them and takes the
// meeting off the pending list.
TEST(TranscriptionCoordinator, ThreeRecordingFaultsGiveUpAndKeepTheAudio) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto session = home.session("broken", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                   [](const fs::path&, int) -> Segments { throw std::runtime_error("decoder blew up"); });
    Pipeline pipeline(withEngine(engine));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(TranscriptionCoordinator::pendingSessions(home.root()), std::vector<fs::path>{session}) << attempt;
        pipeline.coordinator->resumePending(home.root());
        pipeline.coordinator->waitUntilIdle();
        EXPECT_EQ(readJson(session / "meta.json")["transcription_attempts"], attempt);
        // Attempts 1 and 2 look for the original track, attempt 3 for the archive, so an archive
        // made too early fails here as surely as one that wasn't made.
        EXPECT_TRUE(fs::exists(session / (attempt < 3 ? "mic.caf" : "audio.m4a"))) << attempt;
    }
    EXPECT_EQ(readJson(session / "meta.json")["transcription_failed"], "decoder blew up");
    EXPECT_TRUE(logHas(session, "could not transcribe mic.caf: decoder blew up"));
    EXPECT_TRUE(logHas(session, "giving up after 3 attempts"));
    EXPECT_TRUE(TranscriptionCoordinator::pendingSessions(home.root()).empty());
    EXPECT_FALSE(fs::exists(session / "transcript.json"));
}

// One line is blank and the other is a dash, so nothing is left after the clean-up. That ends the
// meeting on its first run with no attempts to use up, but the audio is archived so a person can
// ask again.
TEST(TranscriptionCoordinator, NoSpeechGivesUpAtOnceWithoutATranscript) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto session = home.session("quiet", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    auto engine = perTrackEngine({line(0, 1, "   "), line(1, 2, "—")}, {});
    Pipeline pipeline(withEngine(engine));
    EXPECT_THROW(pipeline.coordinator->transcribeNow(session), TranscriptionCoordinator::EmptyTranscript);
    EXPECT_FALSE(fs::exists(session / "transcript.json"));
    EXPECT_EQ(readJson(session / "meta.json")["transcription_failed"],
              "No speech was recognized; audio kept for a manual retry.");
    EXPECT_TRUE(fs::exists(session / "audio.m4a"));
    EXPECT_FALSE(fs::exists(session / ".transcribing.json"));
}

// A record naming a track outside its folder is told as that, the same
// way in the log, the record and a refused request, and no later start
// tries the meeting again.
TEST(TranscriptionCoordinator, ARecordNamingATrackOutsideItsFolderGivesUpAtOnceSayingWhich) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto engine = perTrackEngine({line(0, 1, "hello there")}, {});
    Pipeline pipeline(withEngine(engine));
    for (const std::string track : {"../survey/data.csv", "/etc/passwd"}) {
        // The first character tells the absolute path from the relative one, and gives the two
        // meetings different folders.
        const std::string name = track[0] == '/' ? "absolute" : "relative";
        auto session = home.session(name, {{"files", {{"mic", "mic.caf"}, {"system", track}}}}, {{"mic.caf", 0.3}});
        const std::string sentence = "its meta.json names a track outside its folder (\"" + track + "\")";
        // Asked for by hand, it is refused with the same words.
        const auto obstacle = PostProcessor::obstacleToTranscribing(session);
        ASSERT_TRUE(obstacle) << name;
        EXPECT_EQ(PostProcessor::Refusal::cannotTranscribe(*obstacle).description(),
                  "This session can't be transcribed: " + sentence + ".");

        // The meeting is pending at first, since nothing in its record says it failed. The run is
        // what finds the bad path and writes it down, and the last check shows that this takes it
        // off the list.
        ASSERT_EQ(TranscriptionCoordinator::pendingSessions(home.root()), std::vector<fs::path>{session});
        pipeline.coordinator->resumePending(home.root());
        pipeline.coordinator->waitUntilIdle();
        // Even the microphone's track, which is a good file in the folder, isn't sent to the
        // engine: the record is refused as a whole before any track is transcribed.
        EXPECT_EQ(engine->calls, 0);
        EXPECT_EQ(readJson(session / "meta.json")["transcription_failed"], sentence);
        EXPECT_TRUE(logHas(session, "giving up: " + sentence + " \u2014 retrying cannot change this")) << name;
        EXPECT_FALSE(logHas(session, "can't parse")) << name;
        EXPECT_TRUE(TranscriptionCoordinator::pendingSessions(home.root()).empty()) << name;
    }
}

// Uses a real second process, because a claim is judged by whether the process that made it is
// alive. While the child lives the meeting is busy; once it is killed the claim it left is stale
// and is taken over.
TEST(TranscriptionCoordinator, ASecondCopyFindsTheClaimHeldAndTakesItOverAfterACrash) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto session = home.session("contested", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked before this test makes its own coordinator, because a child gets just the thread that
    // called fork(), and a coordinator copied over would have lost its threads.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other copy: claims the folder and hangs inside its engine.
        close(ready[0]);
        auto stuck = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                      [&](const fs::path&, int) -> Segments {
                                                          (void)!write(ready[1], "x", 1);
                                                          // Stays in the engine for good, so the child holds
                                                          // its claim until it is killed. The byte written
                                                          // before this tells the parent that the claim is
                                                          // already in place.
                                                          for (;;) pause();
                                                      });
        TranscriptionCoordinator other(withEngine(stuck));
        try {
            other.transcribeNow(session);
        } catch (...) {
        }
        // Ends without unwinding or exit handlers. Returning would run the rest of the test
        // program in the child and delete the temporary home the parent is still using.
        _exit(3);
    }
    // With the parent's copy of the write end closed, the read below gets end of file if the child
    // dies early, and returns 0. With it open the read would wait for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    auto engine = perTrackEngine({line(0, 1, "we are back")}, {});
    Pipeline pipeline(withEngine(engine));
    EXPECT_THROW(pipeline.coordinator->transcribeNow(session), SessionClaim::Busy);
    EXPECT_EQ(engine->calls, 0);
    // Finding the claim held isn't a fault of the recording, so no attempt is counted against the
    // meeting.
    EXPECT_FALSE(readJson(session / "meta.json").contains("transcription_attempts"));
    // Nor does the queue pick it up while the other copy lives.
    EXPECT_TRUE(TranscriptionCoordinator::pendingSessions(home.root()).empty());

    // SIGKILL can't be caught, so the child gets no chance to remove its claim, just as in a
    // crash.
    kill(child, SIGKILL);
    int status = 0;
    // Needed before the next check: a killed child stays as a zombie until it is waited for, and
    // its process id goes on existing for as long.
    waitpid(child, &status, 0);
    ASSERT_EQ(TranscriptionCoordinator::pendingSessions(home.root()), std::vector<fs::path>{session});
    pipeline.coordinator->resumePending(home.root());
    pipeline.coordinator->waitUntilIdle();
    EXPECT_EQ(transcriptOf(session).segments.front().text, "we are back");
    EXPECT_TRUE(logHas(session, "reclaiming .transcribing.json from pid " + std::to_string(child)));
}

// Under "auto" a network failure of the cloud engine leads to a second try with a local one in the
// same run. The same failure in a meeting whose record names the cloud engine is deferred instead,
// without a transcript.
TEST(TranscriptionCoordinator, ACloudNetworkFailureUnderAutoRetriesOnTheDevice) {
    TestHome home(json{{"offline_echo_cancellation", false}, {"transcription", {{"engine", "auto"}}}});
    auto session = home.session("fallback", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // Throws a plain runtime_error and not the network error type, so its wording is all there is
    // to recognise a lost connection by.
    auto cloud = std::make_shared<ScriptedEngine>("assemblyai", TranscriptionInput::multichannel,
                                                  [](const fs::path&, int) -> Segments {
                                                      throw std::runtime_error("The Internet connection appears to be offline.");
                                                  });
    auto local = perTrackEngine({line(0, 1, "hello from the device")}, {});
    // No fixed engine here, so the choice is left to the resolver and the environment given below.
    // Its factories return the same cloud or local engine whatever name they are asked for.
    TranscriptionCoordinator::Options options = withEngine(nullptr);
    options.environment = EngineResolver::Environment{
        [] { return true; }, [](const std::string&) { return true; }, [](const std::string&) { return true; },
        [cloud](const std::string&) { return cloud; }, [local](const std::string&) { return local; }};
    {
        Pipeline pipeline(options);
        pipeline.run(session);
        EXPECT_EQ(transcriptOf(session).engine, "parakeet");
        EXPECT_TRUE(logHas(session, "cloud transcription failed (The Internet connection appears to be offline.) — "
                                    "retrying locally"));
        // Either name will do: the file built for the cloud try may still be there under its own
        // name or may have become the archive.
        EXPECT_TRUE(fs::exists(session / "multichannel.m4a") || fs::exists(session / "audio.m4a"));
    }

    // A session pinned to the cloud engine does not fall back.
    auto pinned = home.session("pinned", merged(twoTracks, {{"transcription_engine", "assemblyai"}}),
                               {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // The local engine was already used by the first meeting, so it is the change in its count
    // that matters, not the count itself.
    const int before = local->calls;
    Pipeline pipeline(options);
    pipeline.run(pinned);
    EXPECT_EQ(local->calls, before);
    EXPECT_FALSE(fs::exists(pinned / "transcript.json"));
    EXPECT_EQ(readJson(pinned / "meta.json")["transcription_deferred"], true);
}

// Both roads send one file for both sides, so sides come from elsewhere. With two channels the
// engine's labels decide: "1" becomes me and "2B" becomes them. With a mix the labels A and B name
// no side, and the tracks' loudness over each line's time decides.
TEST(TranscriptionCoordinator, MultichannelAndMixedRoadsBuildTheirFileOnceAndLabelBySide) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto session = home.session("cloud", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    auto multichannel = std::make_shared<ScriptedEngine>(
        "openai", TranscriptionInput::multichannel, [](const fs::path&, int call) -> Segments {
            // The failure comes after the two-channel file was built, which leaves a finished file
            // for the second run to find. The log line counted below shows it was built once over
            // two runs.
            if (call == 0) throw std::runtime_error("server said no");
            // Times in a joint file are already on the session's own line, so 1.6 s becomes 1600
            // ms although the system track starts 1.5 s late. Adding the offset again would make
            // it 3100.
            return {line(0.5, 1.0, "hi", "1"), line(1.6, 2.0, "hello there", "2B"), line(2.1, 2.5, "yes", "2B")};
        });
    {
        Pipeline pipeline(withEngine(multichannel));
        pipeline.run(session);  // first attempt fails after building the file
        EXPECT_TRUE(fs::exists(session / "multichannel.m4a"));
        // The file is written under a temporary name first, so the final name stands for a
        // complete file and a later run can use it as it is.
        EXPECT_FALSE(fs::exists(session / "multichannel.tmp.m4a"));
        pipeline.run(session);
    }
    auto lines = logLines(session);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "aligning tracks → multichannel.m4a"), 1);
    EXPECT_EQ(transcriptOf(session).segments,
              (std::vector<Transcript::Segment>{{"me", 500, 1000, "hi"}, {"them", 1600, 2000, "hello there"},
                                                {"them", 2100, 2500, "yes"}}));
    EXPECT_EQ(readJson(session / "meta.json")["transcription_input"], "multichannel");

    // Mixed: the mix is made, sides come from the tracks' loudness.
    auto mixedSession = home.session("mixed", {{"files", {{"mic", "mic.wav"}, {"system", "system.wav"}}}});
    // The microphone sounds in seconds 0–2 and the system in 2–4. Voice A speaks at 0.2–1.8, where
    // just the microphone is loud, and becomes me; voice B at 2.2–3.8 becomes them.
    writeBurst(mixedSession / "mic.wav", 4, 0, 2);
    writeBurst(mixedSession / "system.wav", 4, 2, 4);
    auto mixed = std::make_shared<ScriptedEngine>("assemblyai", TranscriptionInput::mixed, [](const fs::path& audio, int) {
        EXPECT_EQ(audio.filename(), "mixed.m4a");
        return Segments{line(0.2, 1.8, "mine", "A"), line(2.2, 3.8, "theirs", "B")};
    });
    Pipeline pipeline(withEngine(mixed));
    pipeline.run(mixedSession);
    EXPECT_EQ(transcriptOf(mixedSession).segments,
              (std::vector<Transcript::Segment>{{"me", 200, 1800, "mine"}, {"them", 2200, 3800, "theirs"}}));
    EXPECT_TRUE(logHas(mixedSession, "speakers: me ×1, them ×1"));
    // The echo filter compares a microphone's lines with the system's, and a mix gives one joint
    // list, so it is recorded as not run.
    EXPECT_EQ(readJson(mixedSession / "meta.json")["echo_filter"],
              (json{{"ran", false}, {"dropped_segments", 0}, {"mode", "raw_audio"}}));
}

// Calls the per-track road directly, without a coordinator, so these cases involve no queue, claim
// or failure policy. A missing or silent track leaves the other side to be transcribed; it is an
// error when neither can be used.
TEST(TranscriptionInputs, PerTrackSkipsMissingEmptyAndSilentTracksAndExtractsChannelsPrivately) {
    TestHome home(json{{"transcription", {{"split_voices", false}}}});
    auto engine = perTrackEngine({line(0, 1, "mine")}, {line(0, 1, "theirs")});
    auto inputsFor = [&](const fs::path& session) {
        return TranscriptionInputs{*OurMeeting::judge(session), session, SessionMeta::read(session), engine, nullptr, {}};
    };

    auto noMic = home.session("no-mic", twoTracks, {{"system.caf", 0.3}});
    // The system's line at 0–1 s still moves by its 1500 ms offset: leaving out the microphone
    // doesn't make the system track the start of the session.
    EXPECT_EQ(inputsFor(noMic).perTrack(), (std::vector<Transcript::Segment>{{"them", 1500, 2500, "theirs"}}));
    EXPECT_TRUE(logHas(noMic, "mic.caf is not in the folder — me is silent in this recording"));

    auto none = home.session("none", twoTracks);
    std::ofstream(none / "system.caf").close();  // zero bytes: nothing usable
    try {
        inputsFor(none).perTrack();
        ADD_FAILURE();
    } catch (const TrackFileMissing& e) {
        // Neither file is usable, one being absent and the other empty, and the error names the
        // microphone's, the first of the two.
        EXPECT_EQ(e.file(), none / "mic.caf");
    }
    // No line says that a side is silent, because here there is no other side to go on with. The
    // exception carries the news by itself.
    EXPECT_FALSE(fs::exists(none / "transcribe.log"));

    // An amplitude of 0 gives a proper file of full length holding silence, unlike the missing and
    // empty files above. It is skipped because of what it contains.
    auto quiet = home.session("quiet", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.0}});
    EXPECT_EQ(inputsFor(quiet).perTrack(), (std::vector<Transcript::Segment>{{"me", 0, 1000, "mine"}}));
    EXPECT_TRUE(logHas(quiet, "system.caf is inaudible — them is silent in this recording"));

    // The archived form: each channel goes through its own private temporary file.
    auto archived = home.session("archived", {{"files", {{"mic", "audio.wav"}, {"system", "audio.wav"}}},
                                              {"audio_channels", {{"mic", 0}, {"system", 1}}}});
    // Both channels are loud, so neither is left out as inaudible and both have to be extracted.
    writeTone(archived / "audio.wav", 2, {0.3f, 0.3f});
    auto channels = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack, [](const fs::path& audio, int) {
        EXPECT_EQ(audio.parent_path(), platform::PrivateTemp::directory());
        // Read and write for the owner and nothing for others, checked from inside the engine's
        // call because the file is gone afterwards.
        EXPECT_EQ(fs::status(audio).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Uses the file's name as the spoken text. That carries it into the segments, where the
        // test can see which channel it was for and check that the file has been deleted.
        return Segments{line(0, 1, audio.filename().string())};
    });
    TranscriptionInputs inputs{*OurMeeting::judge(archived), archived, SessionMeta::read(archived), channels, nullptr, {}};
    auto segments = inputs.perTrack();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_NE(segments[0].text.find("-channel-0-"), std::string::npos);
    EXPECT_NE(segments[1].text.find("-channel-1-"), std::string::npos);
    for (const auto& s : segments) EXPECT_FALSE(fs::exists(platform::PrivateTemp::directory() / s.text));
    EXPECT_TRUE(logHas(archived, "transcribing audio.wav channel 1 (parakeet)"));
}

// A channel of an AAC archive is judged as any track is: one at -91 dB is
// skipped with its line, a loud one goes to the engine.
TEST(TranscriptionInputs, ASilentChannelOfAnAacArchiveIsSkippedAndALoudOneIsNot) {
    TestHome home(json{{"transcription", {{"split_voices", false}}}});
    // Decibels to amplitude: 10 to the power of -91 / 20 is about 0.000028. It isn't zero, so a
    // check for samples that are exactly 0 would let the channel through; it takes a threshold.
    const float silent = std::pow(10.0f, -91.0f / 20);
    for (const bool loud : {false, true}) {
        SCOPED_TRACE(loud ? "loud" : "silent");
        auto session = home.session(loud ? "loud" : "silent", {{"files", {{"mic", "audio.m4a"}, {"system", "audio.m4a"}}},
                                                               {"audio_channels", {{"mic", 0}, {"system", 1}}}});
        writeTone(session / "audio.m4a", 3, {0.3f, loud ? 0.3f : silent}, 48000);
        std::atomic<int> calls{0};
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack, [&](const fs::path&, int) {
            ++calls;
            return Segments{line(0, 1, "heard")};
        });
        TranscriptionInputs inputs{*OurMeeting::judge(session), session, SessionMeta::read(session), engine, nullptr, {}};
        const auto segments = inputs.perTrack();
        // The loud archive gives two calls, one per channel. The silent one gives one, for the
        // microphone on channel 0, and the other channel gets a line in the log.
        EXPECT_EQ(calls.load(), loud ? 2 : 1);
        EXPECT_EQ(segments.size(), loud ? 2u : 1u);
        EXPECT_EQ(logHas(session, "audio.m4a channel 1 is inaudible — them is silent in this recording"), !loud);
        EXPECT_TRUE(logHas(session, "transcribing audio.m4a channel 0 (parakeet)"));
    }
}

TEST(TranscriptionCoordinator, FindsPendingSessionsByTranscriptFailureAndClaim) {
    // One folder for each reason to be pending or not, named so that the alphabetical order is the
    // expected order of the result.
    TestHome home;
    const json meta = {{"files", {{"mic", "mic.caf"}}}};
    auto fresh = home.session("a-fresh", meta);
    // The transcript holds nothing but an empty object: that the file exists is enough for the
    // meeting to count as done.
    auto done = home.session("b-done", meta);
    std::ofstream(done / "transcript.json") << "{}";
    auto requested = home.session("c-requested", meta);
    std::ofstream(requested / "transcript.json") << "{}";
    // A request file beside a finished transcript makes the meeting pending again, so it is the
    // one folder with a transcript in the expected list.
    std::ofstream(requested / "transcribe.requested") << "{}";
    home.session("d-failed", merged(meta, {{"transcription_failed", "x"}}));
    auto live = home.session("e-live", meta);
    // Process 1 exists on any running Linux system, so this claim is held by a living process and
    // the meeting is left alone.
    std::ofstream(live / ".transcribing.json") << json{{"pid", 1}, {"started", isoDateNow()}, {"stage", "transcribe"}};
    // A process id that is not running: the claim is stale.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Waiting for the child releases its process id; before that a zombie would still hold it and
    // the claim would look alive.
    waitpid(gone, nullptr, 0);
    auto stale = home.session("f-stale", meta);
    std::ofstream(stale / ".transcribing.json") << json{{"pid", gone}, {"started", "2026-12-13T10:00:00Z"}, {"stage", "transcribe"}};
    auto young = home.session("g-young", meta);
    // Half-written JSON names no process to ask about, so the file's age decides. The two folders
    // lie on either side of a minute: at 59 s the claim still holds, at 61 s it doesn't.
    std::ofstream(young / ".transcribing.json") << "{ half";
    fs::last_write_time(young / ".transcribing.json", fs::file_time_type::clock::now() - std::chrono::seconds(59));
    auto old = home.session("h-old", meta);
    std::ofstream(old / ".transcribing.json") << "{ half";
    fs::last_write_time(old / ".transcribing.json", fs::file_time_type::clock::now() - std::chrono::seconds(61));

    EXPECT_EQ(TranscriptionCoordinator::pendingSessions(home.root()), (std::vector<fs::path>{fresh, requested, stale, old}));
}

// Whether the audio codecs' libraries are mapped into this process.
bool codecsLoaded() { return testsupport::readText("/proc/self/maps").find("libavcodec") != std::string::npos; }

// Shows that encoding happens in a helper process, by the codec library not being mapped here
// afterwards, and that the helper's own reason for a failure reaches the caller as an exception.
TEST(TrackArchiver, EncodesInAProcessOfItsOwnAndBringsBackWhyNot) {
    ASSERT_TRUE(TrackArchiver::helper());
    testsupport::TempDir dir;
    // Another test in the same process may already have loaded the codecs. Then their presence
    // proves nothing, and the check below is passed over.
    const bool loadedBefore = codecsLoaded();
    const auto mic = writeTone(dir / "mic.caf", 2, {0.3f});
    // Differs from the microphone's track in length and rate on purpose. Starting 500 ms late it
    // ends at 0.5 + 1.5 = 2.0 s, just where the microphone's does, so the archive should last 2 s.
    const auto system = writeTone(dir / "system.caf", 1.5, {0.3f}, 48000);
    const std::string summary =
        TrackArchiver::encode(TrackCompressor::StereoTrack{mic, 0}, TrackCompressor::StereoTrack{system, 500}, dir / "audio.m4a");
    EXPECT_NE(summary.find(" MB → "), std::string::npos) << summary;
    // The codecs were loaded by the helper, not here.
    EXPECT_TRUE(loadedBefore || !codecsLoaded());
    auto archive = platform::AudioFile::open(dir / "audio.m4a");
    EXPECT_EQ(archive->channels(), 2);
    // Compares seconds, not frames, so the archive's sample rate doesn't matter. The 0.05 s leaves
    // room for the encoder working in whole blocks.
    EXPECT_NEAR(static_cast<double>(archive->frames()) / archive->sampleRate(), 2.0, 0.05);

    // The helper's reason, and no archive; whether the tracks are at fault
    // decides whether another try is worth it.
    dir.write("broken.caf", "not audio at all");
    struct Case {
        fs::path track, to;
        std::string reason;
        bool brokenInput;
    };
    // In the first case the track itself can't be decoded. In the second the track is good and the
    // target folder is missing, whose wording is left open by the empty reason; what counts there
    // is that the input isn't blamed.
    for (const auto& c : {Case{dir / "broken.caf", dir / "broken.m4a", "can't read broken.caf", true},
                          Case{mic, dir / "no such folder" / "audio.m4a", "", false}}) {
        SCOPED_TRACE(c.to.string());
        try {
            TrackArchiver::encode(TrackCompressor::StereoTrack{c.track, 0}, std::nullopt, c.to);
            ADD_FAILURE() << "archived";
        } catch (const std::exception& e) {
            if (!c.reason.empty()) {
                EXPECT_STREQ(e.what(), c.reason.c_str());
            }
            EXPECT_EQ(TrackCompressor::inputIsBroken(e), c.brokenInput) << e.what();
            // This wording would mean that just the helper's end was noticed. It must not appear,
            // since in both cases the helper has a reason of its own to give.
            EXPECT_EQ(std::string(e.what()).find("the archiver stopped"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(c.to));
    }
}

// The program starts each helper from a thread of its own that ends at
// once (it alone takes the user's file-creation mask). A helper that went
// with that thread would leave its meeting unarchived: none may, however
// busy the machine.
TEST(TrackArchiver, HelpersOutliveTheThreadsThatStartThemOnABusyMachine) {
    platform::keepNewFilesPrivate();
    ASSERT_TRUE(platform::usersFileMask());
    testsupport::TempDir dir;
    const auto mic = writeTone(dir / "mic.caf", 0.5, {0.3f});

    std::atomic<bool> finished = false;
    std::vector<std::jthread> busy;
    // One spinning thread per processor keeps them all occupied. hardware_concurrency() may return
    // 0 when it can't tell, so at least two are started.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back([&] {
            while (!finished) {
            }
        });
    std::mutex mutex;
    std::vector<std::string> failures;
    {
        // The inner block matters: a jthread joins when destroyed, so all 4 × 6 = 24 encodings are
        // over when it closes, and failures can then be read without the lock.
        std::vector<std::jthread> callers;
        for (int caller = 0; caller < 4; ++caller)
            callers.emplace_back([&, caller] {
                for (int i = 0; i < 6; ++i) {
                    const auto to = dir / ("audio-" + std::to_string(caller) + "-" + std::to_string(i) + ".m4a");
                    // An exception leaving a thread's function would end the whole test program,
                    // so it is caught here and kept as text.
                    try {
                        TrackArchiver::encode(TrackCompressor::StereoTrack{mic, 0}, std::nullopt, to);
                    } catch (const std::exception& e) {
                        std::lock_guard lock(mutex);
                        failures.push_back(e.what());
                    }
                }
            });
    }
    // Has to come before the spinning threads are destroyed. Their destructors ask for a stop and
    // join, but the loops watch just this flag and would otherwise run for ever.
    finished = true;
    // The text after the check is put together only when it fails, so front() isn't called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of 24 helpers failed, the first: " << failures.front();
}

// With transcription switched off, queueing a meeting goes straight to archiving and the stop
// hook: no status, no engine call and no transcript. The archive stays although "keep_audio" is
// off.
TEST(TranscriptionCoordinator, WithTranscriptionOffARecordingIsOnlyArchivedAndItsHookRunsOnce) {
    const bool codecsLoadedBefore = codecsLoaded();
    TestHome home(json{{"transcription", {{"enabled", false}}}, {"keep_audio", false}});
    testsupport::TempDir out;
    auto session = home.session("off", twoTracks, {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    auto engine = perTrackEngine({line(0, 1, "x")}, {});
    auto options = withEngine(engine);
    std::atomic<int> asked = 0;
    options.onStop = [&] {
        ++asked;
        // The session's path is appended to the command as an argument, so "echo ran" writes "ran"
        // and then the path, which is the line expected below.
        return std::optional<std::string>("echo ran >> \"" + (out / "hook.txt").string() + "\"");
    };
    {
        Pipeline pipeline(options);
        pipeline.coordinator->enqueue(session);
        pipeline.coordinator->resumePending(home.root());  // does nothing at all
        // Resetting waits for the archive task. waitUntilIdle() isn't used here: with
        // transcription off the meeting doesn't go through the queue.
        pipeline.coordinator.reset();                      // finishes the archive task
        EXPECT_TRUE(pipeline.statuses().empty());
    }
    EXPECT_TRUE(fs::exists(session / "audio.m4a"));
    EXPECT_FALSE(fs::exists(session / "mic.caf"));
    // The archive was written in a process of its own: the running copy
    // never takes in the audio codecs for it.
    EXPECT_TRUE(codecsLoadedBefore || !codecsLoaded());
    EXPECT_EQ(readJson(session / "meta.json")["on_stop_hook"], "fired");
    EXPECT_EQ(asked, 1);
    // The hook's process isn't waited for by the reset, so its file is polled for up to 500 × 10
    // ms = 5 s.
    for (int i = 0; i < 500 && testsupport::readText(out / "hook.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::readText(out / "hook.txt"), "ran " + session.string() + "\n");
    EXPECT_EQ(engine->calls, 0);
    EXPECT_FALSE(fs::exists(session / "transcript.json"));
}

// With transcription off, a recording is archived when it stops; one a crash
// ended is archived too, once its record is rebuilt at the next start, and
// so is one a quit stopped before its archive began (the program ended
// first): each only once however often the recordings are looked through.
TEST(TranscriptionCoordinator, WithTranscriptionOffAMeetingNoRoadTookIsArchivedOnceAtTheNextStart) {
    TestHome home(json{{"transcription", {{"enabled", false}}}, {"keep_audio", false}});
    // Made by hand instead of by session(), because a crashed recording has just its manifest and
    // its tracks, and no "meta.json" yet.
    const fs::path dir = home.root() / "2026.12.01-1000";
    fs::create_directories(dir);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);  // a process that recorded and is gone
    ::waitpid(ended, nullptr, 0);
    std::ofstream(dir / RecordingSession::manifestName)
        << json{{"started", "2026-12-01T10:00:00Z"}, {"pid", ended}, {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
                {"start_offset_ms", {{"mic", 0}, {"system", 0}}}}
               .dump();
    writeTone(dir / "mic.caf", 2, {0.3f});
    writeTone(dir / "system.caf", 2, {0.2f});
    // Stopped by a quit: its record written, its archive marked owed, and
    // nothing after it.
    const auto quit = home.session("2026.12.01-1100", merged(twoTracks, {{"started", "2026-12-01T11:00:00Z"}, {"stop_reason", "app-quit"},
                                                                         {"archive", "owed"}}),
                                   {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // Stopped while transcription was on, and not transcribed yet: it waits
    // for its transcript, and no start archives it or fires its hook.
    const auto untranscribed = home.session("2026.12.01-1200", merged(twoTracks, {{"started", "2026-12-01T12:00:00Z"}, {"stop_reason", "manual"}}),
                                            {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    // An older meeting, archived long ago, stays as it is.
    auto archivedBefore = home.session("2026.11.01-0900", {{"files", {{"mic", "mic.caf"}}}, {"recovered", true},
                                                           {"started", "2026-11-01T09:00:00Z"},
                                                           {"compressed", true}, {"on_stop_hook", "fired"}},
                                       {{"mic.caf", 0.3}});
    // Just the crashed meeting is rebuilt. The others have a record already, so whether they get
    // archived is left to the coordinator below.
    ASSERT_EQ(RecordingSession::recoverInterrupted(home.root()), std::vector<fs::path>{dir});

    auto engine = perTrackEngine({line(0, 1, "x")}, {});
    auto options = withEngine(engine);
    std::atomic<int> asked = 0;
    options.onStop = [&] {
        ++asked;
        return std::optional<std::string>();
    };
    // Two starts with two looks each make four chances to archive a meeting or run its hook a
    // second time. A new Pipeline stands for a new start, so what was done has to be read from the
    // folders.
    for (int start = 0; start < 2; ++start) {
        Pipeline pipeline(options);
        pipeline.coordinator->resumePending(home.root());
        pipeline.coordinator->resumePending(home.root());  // a catch-up at once
        pipeline.coordinator.reset();                      // finishes the archive task
    }
    for (const auto& meeting : {dir, quit}) {
        EXPECT_TRUE(fs::exists(meeting / "audio.m4a")) << testsupport::readText(meeting / "transcribe.log");
        EXPECT_FALSE(fs::exists(meeting / "mic.caf"));
        const auto record = readJson(meeting / "meta.json");
        EXPECT_EQ(record["compressed"], true);
        // Marked as fired although the callback gave no command: the mark says that the hook's
        // turn has come and gone, not that a command ran.
        EXPECT_EQ(record["on_stop_hook"], "fired");
        EXPECT_FALSE(record.contains("archive"));
        EXPECT_FALSE(fs::exists(meeting / "transcript.json"));
    }
    // One question for each of the two archived meetings over all four looks; the untranscribed
    // and the older meeting asked for none.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(engine->calls, 0);
    EXPECT_TRUE(fs::exists(archivedBefore / "mic.caf"));
    EXPECT_FALSE(fs::exists(archivedBefore / "audio.m4a"));
    EXPECT_TRUE(fs::exists(untranscribed / "mic.caf"));
    EXPECT_FALSE(fs::exists(untranscribed / "audio.m4a"));
    // The whole record is compared, so any key added by a start, such as an archive or hook mark,
    // would show.
    EXPECT_EQ(readJson(untranscribed / "meta.json"), merged(twoTracks, {{"started", "2026-12-01T12:00:00Z"}, {"stop_reason", "manual"}}));
}

// A broken configuration says nothing about the recording, so a direct request is refused with the
// error itself, the queue doesn't start, and the meeting's attempts stay uncounted.
TEST(TranscriptionCoordinator, AnUnreadableConfigurationStopsTheQueueWithoutCounting) {
    TestHome home(json{{"offline_echo_cancellation", false}});
    auto session = home.session("waiting", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    auto engine = perTrackEngine({line(0, 1, "x")}, {});
    Pipeline pipeline(withEngine(engine));
    // Broken after the coordinator was made, so the configuration has to be read again at the time
    // of the request for this to be noticed.
    home.writeRawConfig("{ broken");
    EXPECT_THROW(pipeline.coordinator->transcribeNow(session), Config::Unreadable);
    EXPECT_TRUE(logHas(session, "config.json can't be read ("));
    EXPECT_FALSE(readJson(session / "meta.json").contains("transcription_attempts"));
    pipeline.coordinator->resumePending(home.root());  // does nothing while unreadable
    pipeline.coordinator->waitUntilIdle();
    EXPECT_EQ(engine->calls, 0);
    // Neither the refused request nor the ignored resume told the status line anything, not even
    // idle.
    EXPECT_TRUE(pipeline.statuses().empty());
}
