/*
 * Runs WhisperEngine from audio file to finished segments, mostly against a scripted runtime that
 * records the samples and language it receives. Generated sine-wave files go in, and the checks
 * cover chunk sizes, shifted times, trimmed text, progress, error kinds and cancellation. The last
 * test instead loads a small generated model through the verified store, where prepare() has to
 * come before transcribe() and release() ends that readiness.
 */
#include "scribwell/core/Engines/WhisperEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/media/AudioFileWriter.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

// Returns the path so that a call can sit directly inside transcribe(). With zero seconds the loop
// never runs and the file is closed without samples, which makes the empty-audio case.
fs::path writeTone(const fs::path& path, double seconds, double rate = 48000, int channels = 1) {
    auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::wav16, rate, channels);
    const int64_t frames = std::llround(seconds * rate);
    std::vector<float> block(4800 * channels);
    for (int64_t at = 0; at < frames; at += 4800) {
        int64_t n = std::min<int64_t>(4800, frames - at);
        // The sine takes its time from at + i, the position in the whole file, so the wave
        // continues smoothly across block borders.
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[i * channels + c] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (at + i) / rate));
        writer->write(block.data(), n);
    }
    writer->close();
    return path;
}

// Replays scripted segments per chunk and records what it was given.
struct ScriptedRuntime : WhisperRuntime {
    std::vector<std::vector<WhisperRuntimeSegment>> script;
    std::vector<size_t> chunkLengths;
    std::vector<size_t> chunkCapacities;
    std::vector<std::optional<std::string>> languages;
    bool prepared = false;
    bool waitForCancel = false;

    void prepare(const fs::path&) override { prepared = true; }
    std::vector<WhisperRuntimeSegment> transcribe(const std::vector<float>& samples, const std::optional<std::string>& language,
                                                  const std::function<void(double)>& progress, std::stop_token stop) override {
        // Holds the call open until a stop is requested. It comes before the recording below, so a
        // cancelled call leaves no chunk length behind.
        if (waitForCancel) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw platform::CancelledError();
        }
        chunkLengths.push_back(samples.size());
        // The vector arrives by reference, so its capacity shows how much memory the caller set
        // aside, not just how much it filled.
        chunkCapacities.push_back(samples.capacity());
        languages.push_back(language);
        progress(0.5);
        // The length was pushed just above, so size minus one is this call's index. Calls beyond
        // the script return no segments.
        size_t i = chunkLengths.size() - 1;
        return i < script.size() ? script[i] : std::vector<WhisperRuntimeSegment>{};
    }
    void release() override { prepared = false; }
};

// Tests using this store never call prepare(); the manifest matters for its name, which model()
// reports.
WhisperModelStore unusedStore(const fs::path& dir) {
    return WhisperModelStore(dir, VerifiedModelStore::Manifest{"tiny", "m.bin", "", "http://127.0.0.1:1/none", 1, ""});
}

TEST(WhisperEngine, ChunksShiftTimesTrimTextsAndReportProgressToTheEnd) {
    testsupport::TempDir dir;
    auto audio = writeTone(dir / "them.wav", 25, 48000, 2);
    auto runtime = std::make_unique<ScriptedRuntime>();
    // The runtime is moved into the engine, so this plain pointer stays behind to read the
    // recordings, and only while the engine lives.
    auto* rt = runtime.get();
    rt->script = {{{0.5, 2.0, "  hello  "}, {3, 4, " \n "}}, {{10, 11.5, "second chunk\n"}}, {{1, 2, "tail"}}};
    std::vector<double> fractions;
    WhisperEngine engine(unusedStore(dir.path()), std::move(runtime), {"en", "ru"}, 10,
                         [&](const WhisperEngine::Progress& p) {
                             if (auto* t = std::get_if<WhisperEngine::Transcribing>(&p)) fractions.push_back(t->fraction);
                         });
    EXPECT_EQ(engine.name(), "whisper");
    EXPECT_EQ(engine.model(), "tiny");
    EXPECT_EQ(engine.input(), TranscriptionInput::perTrack);
    EXPECT_EQ(engine.language(), std::nullopt);  // two expected languages: detect

    auto segments = engine.transcribe(audio);
    // 25 s at 16000 samples per second is 400000 samples, cut every 160000 for 10 s chunks. The
    // stereo 48 kHz file is therefore counted as one channel at the lower rate.
    EXPECT_EQ(rt->chunkLengths, (std::vector<size_t>{160000, 160000, 80000}));
    EXPECT_EQ(rt->languages[0], std::nullopt);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], (TranscriptSegment{0.5, 2.0, "hello", std::nullopt}));
    // Runtime times count from the start of their chunk: 10 s into the second chunk, which starts
    // at 10 s, becomes 20 s. The blank segment of the first chunk is dropped, leaving three.
    EXPECT_EQ(segments[1], (TranscriptSegment{20, 21.5, "second chunk", std::nullopt}));
    EXPECT_EQ(segments[2], (TranscriptSegment{21, 22, "tail", std::nullopt}));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // The runtime reports 0.5 within the first chunk, so 80000 of 400000 samples are done, or 0.2
    // of the file.
    EXPECT_NEAR(fractions.front(), 80000.0 / 400000.0, 1e-9);
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
}

// A chunk holds the audio there is: two seconds under a ten-minute chunk
// limit cost two seconds of samples, not ten minutes of zeros.
TEST(WhisperEngine, ChunksAreSizedToTheAudioRead) {
    testsupport::TempDir dir;
    auto runtime = std::make_unique<ScriptedRuntime>();
    auto* rt = runtime.get();
    WhisperEngine engine(unusedStore(dir.path()), std::move(runtime), {"en"}, 600);
    engine.transcribe(writeTone(dir / "short.wav", 2, 44100, 2));
    ASSERT_EQ(rt->chunkLengths, (std::vector<size_t>{32000}));
    // Allows up to 8192 samples of slack over the 32000 read; reserving the full 600 s would take
    // 9600000.
    EXPECT_LT(rt->chunkCapacities.at(0), 32000u + 8192u);
}

TEST(WhisperEngine, BadInputAndCancellationFailAsTheyShould) {
    testsupport::TempDir dir;
    {
        // A zero chunk length is accepted by the constructor and reported only by transcribe(), as
        // an error that is not permanent.
        WhisperEngine engine(unusedStore(dir.path()), std::make_unique<ScriptedRuntime>(), {"ru"}, 0);
        EXPECT_EQ(engine.language(), "ru");
        try {
            engine.transcribe(writeTone(dir / "a.wav", 1));
            ADD_FAILURE();
        } catch (const WhisperEngineError& e) {
            EXPECT_STREQ(e.what(), "whisper chunk duration must be greater than zero");
            EXPECT_FALSE(e.isPermanent());
        }
    }
    WhisperEngine engine(unusedStore(dir.path()), std::make_unique<ScriptedRuntime>(), {}, 600);
    for (auto bad : {writeTone(dir / "empty.wav", 0), dir.write("noise.wav", "not audio at all"), dir / "missing.wav"}) {
        try {
            engine.transcribe(bad);
            ADD_FAILURE() << bad;
        } catch (const WhisperEngineError& e) {
            EXPECT_EQ(e.kind(), WhisperEngineError::Kind::unreadableAudio);
            EXPECT_TRUE(e.isPermanent());
            EXPECT_FALSE(e.isEnvironmental());
            // rfind with position 0 tests for a prefix, so further detail may follow the file
            // name.
            EXPECT_EQ(std::string(e.what()).rfind("unreadable or empty audio " + bad.filename().string(), 0), 0u) << e.what();
        }
    }

    auto runtime = std::make_unique<ScriptedRuntime>();
    runtime->waitForCancel = true;
    WhisperEngine waiting(unusedStore(dir.path()), std::move(runtime), {}, 600);
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(waiting.transcribe(writeTone(dir / "b.wav", 2), stop.get_token()), platform::CancelledError);
    // EXPECT_THROW does not leave the test on failure, so the join is reached; destroying a thread
    // that is still joinable would end the program.
    canceller.join();
}

TEST(WhisperEngine, RunsTheRealLibraryOnAGeneratedModelFromTheVerifiedStore) {
    testsupport::TempDir dir;
    auto modelDir = dir / "models";
    fs::create_directories(modelDir);
    testsupport::writeTinyWhisperModel(modelDir / "ggml-tiny.bin");
    // Size and hash are taken from the generated file itself, so the store's check matches
    // whatever the generator wrote.
    const auto bytes = static_cast<int64_t>(fs::file_size(modelDir / "ggml-tiny.bin"));
    VerifiedModelStore::Manifest manifest{"tiny-test", "ggml-tiny.bin", std::string(40, '0'), "http://127.0.0.1:1/unused",
                                          bytes, platform::Sha256::hexOfFile(modelDir / "ggml-tiny.bin")};
    WhisperEngine engine(WhisperModelStore(modelDir, manifest), WhisperRuntime::makeWhisperCPP(), {"en"}, 600);

    auto audio = writeTone(dir / "mic.wav", 5, 16000);
    try {
        engine.transcribe(audio);
        ADD_FAILURE() << "decoded before prepare()";
    } catch (const WhisperRuntimeError& e) {
        EXPECT_STREQ(e.what(), "whisper.cpp used before prepare()");
    }

    engine.prepare();
    engine.prepare();  // re-verifies, keeps the loaded context
    auto segments = engine.transcribe(audio);
    // No particular words are expected from the generated model, only properties that every
    // returned segment must have.
    for (const auto& s : segments) {
        EXPECT_GE(s.start, 0);
        EXPECT_FALSE(s.text.empty());
        // c_str() is read up to the first zero byte, so equality shows that the text holds none
        // inside.
        EXPECT_EQ(s.text, std::string(s.text.c_str()));
        EXPECT_FALSE(s.speaker.has_value());
    }

    engine.release();
    EXPECT_THROW(engine.transcribe(audio), WhisperRuntimeError);

    // A file that is not a model fails to load with the library's message.
    auto brokenDir = dir / "broken";
    fs::create_directories(brokenDir);
    std::string junk(4096, 'j');
    // The temporary stream closes at the end of this statement, so the junk is on disk before
    // prepare() reads it.
    std::ofstream(brokenDir / "ggml-tiny.bin") << junk;
    // The manifest is made to match the junk, so verification passes and the failure comes from
    // loading the model.
    manifest.expectedBytes = 4096;
    manifest.sha256 = platform::Sha256::hex(junk);
    WhisperEngine bad(WhisperModelStore(brokenDir, manifest), WhisperRuntime::makeWhisperCPP(), {}, 600);
    try {
        bad.prepare();
        ADD_FAILURE();
    } catch (const WhisperRuntimeError& e) {
        EXPECT_STREQ(e.what(), "whisper.cpp could not load ggml-tiny.bin");
    }
}

}  // namespace
