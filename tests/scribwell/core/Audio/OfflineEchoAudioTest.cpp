#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/media/Resampler.h"
#include "scribwell/core/Audio/EchoCancellationError.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"
#include "scribwell/core/Audio/LocalVQEBackend.h"
#include "scribwell/core/Audio/OfflineEchoAudio.h"
#include "tests/scribwell/core/Audio/AudioFixtures.h"
#include "tests/scribwell/core/Audio/EchoPath.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace testfixtures;
namespace fs = std::filesystem;
using Source = OfflineEchoAudio::Source;

namespace {

// Gives back the microphone hop it was fed one call earlier, and counts calls.
class DelayBackend : public EchoCancellationBackend {
public:
    // The counter lives in the test and must outlive the canceller that owns this backend.
    explicit DelayBackend(int* calls) : calls_(calls) {}
    int64_t sampleRate() const override { return 16000; }
    int64_t hopSize() const override { return 256; }
    std::vector<float> process(const std::vector<float>& mic, const std::vector<float>&) override {
        ++*calls_;
        // Returning the earlier hop mimics the one-call delay of the real library. The first call
        // gives the initial zeros, which the canceller doesn't hand on, so the final output is the
        // microphone signal itself.
        auto out = previous_;
        previous_ = mic;
        return out;
    }

private:
    int* calls_;
    std::vector<float> previous_ = std::vector<float>(256, 0.0f);
};

OfflineEchoAudio::CancellerFactory delayFactory(int* calls) {
    return [calls] { return std::make_unique<EchoCanceller>(std::make_unique<DelayBackend>(calls)); };
}

// For tests where no canceller may be made. It records a failure and then throws, because it has
// no canceller to return.
OfflineEchoAudio::CancellerFactory neverCalled() {
    return []() -> std::unique_ptr<EchoCanceller> {
        ADD_FAILURE() << "the canceller was made for a silent reference";
        throw std::runtime_error("unexpected");
    };
}

// Right for one-channel files alone, since it doesn't separate interleaved channels.
std::vector<float> mono(const fs::path& path) { return decode(path).samples; }

}  // namespace

TEST(OfflineEchoAudio, SilentReferencePassesTheMicrophoneThroughAligned) {
    testsupport::TempDir dir;
    auto mic = tone(440, 16000, 20000, 0.3f);
    writeTrack(dir / "mic.caf", mic, 16000);
    writeTrack(dir / "system.caf", std::vector<float>(48000 * 2, 0.0f), 48000);  // 2 s of digital silence
    // A source is path, channel and start offset in milliseconds. The system track starts 1500 ms
    // late, which is 24000 frames at 16 kHz.
    auto result = OfflineEchoAudio::prepare({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 1500}, dir.path(), neverCalled());

    EXPECT_EQ(result.directory.parent_path(), dir.path());
    EXPECT_EQ(result.directory.filename().string().rfind(".transcription-aec-v3-", 0), 0u);
    // The fixed prefix has 22 characters and the part that depends on the inputs has 20.
    EXPECT_EQ(result.directory.filename().string().size(), 22u + 20u);
    // Just the owner may enter the folder, as it holds copies of recorded speech.
    EXPECT_EQ(fs::status(result.directory).permissions() & fs::perms::all, fs::perms::owner_all);
    // Two seconds at 48 kHz become 32000 frames at 16 kHz, so the system track ends at frame
    // 56000, well after the microphone's 20000. Both copies get this common length, the microphone
    // filled up with zeros.
    EXPECT_EQ(result.frames, 24000 + 32000);  // the system track ends last
    auto cleanMic = mono(result.directory / "mic.caf");
    auto reference = mono(result.directory / "system.caf");
    ASSERT_EQ(int64_t(cleanMic.size()), result.frames);
    ASSERT_EQ(int64_t(reference.size()), result.frames);
    // Compared with the stored track and not with the generated tone, because writing 16-bit
    // samples has already rounded it.
    auto stored = mono(dir / "mic.caf");
    for (int64_t i = 0; i < 20000; ++i) ASSERT_EQ(cleanMic[i], stored[i]) << i;  // sample exact
    for (int64_t i = 20000; i < result.frames; ++i) ASSERT_EQ(cleanMic[i], 0.0f);
    for (float v : reference) ASSERT_EQ(v, 0.0f);
}

// A stereo track with its sound on one side only (a source panned hard to
// the right) reaches the copies: a track that is a whole file is read with
// every channel (the silent side takes no share of the mix), while a
// channel named for it is read alone.
TEST(OfflineEchoAudio, ATrackOfSeveralChannelsIsHeardOnEveryChannel) {
    testsupport::TempDir dir;
    const int64_t n = 16000;
    std::vector<float> micStereo(2 * n, 0.0f), systemStereo(2 * n, 0.0f);
    const auto voice = tone(300, 16000, n, 0.4f);
    const auto far = noise(n, 0.3f, 5);
    // Odd indexes are the second channel; the first stays digitally silent in both tracks.
    for (int64_t i = 0; i < n; ++i) micStereo[2 * i + 1] = voice[i], systemStereo[2 * i + 1] = far[i];
    writeTrack(dir / "mic.caf", micStereo, 16000, 2);
    writeTrack(dir / "system.caf", systemStereo, 16000, 2);

    // gain is the share of the original level expected in the copies. For the whole file it is 1.0
    // and not 0.5, so the silent channel must not halve the mix. Channel 0 alone gives silence.
    struct Case { std::optional<int64_t> channel; float gain; };
    for (const auto& c : {Case{std::nullopt, 1.0f}, Case{1, 1.0f}, Case{0, 0.0f}}) {
        int calls = 0;
        auto factory = c.gain > 0 ? delayFactory(&calls) : neverCalled();
        auto result = OfflineEchoAudio::prepare({dir / "mic.caf", c.channel, 0}, {dir / "system.caf", c.channel, 0},
                                                dir.path(), factory);
        // Sound in the reference makes the canceller; silence does not.
        EXPECT_EQ(calls > 0, c.gain > 0);
        const auto reference = mono(result.directory / "system.caf");
        const auto cleaned = mono(result.directory / "mic.caf");
        ASSERT_EQ(int64_t(reference.size()), n);
        ASSERT_EQ(int64_t(cleaned.size()), n);
        // The tolerance leaves room for 16-bit rounding but is far below the difference that a
        // halved mix would make.
        EXPECT_NEAR(rms(reference, 0, n), c.gain * rms(far, 0, n), 0.002) << c.channel.value_or(-1);
        EXPECT_NEAR(rms(cleaned, 0, n), c.gain * rms(voice, 0, n), 0.002) << c.channel.value_or(-1);
        result.removeAudio();
    }
    // The whole file and its first channel are different inputs.
    EXPECT_NE(OfflineEchoAudio::folderName({dir / "mic.caf", std::nullopt, 0}, {dir / "system.caf", std::nullopt, 0}),
              OfflineEchoAudio::folderName({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 0}));
}

TEST(OfflineEchoAudio, HopsCoverBlocksExactly) {
    struct Case { int64_t frames; int expectedCalls; };
    // 300 frames: two hops (256 + 44) and the flush; 240000 frames: 938 hops
    // (the last of 128 samples) and the flush.
    for (auto c : {Case{300, 3}, Case{240000, 939}}) {
        testsupport::TempDir dir;
        // Different seeds keep the two tracks unrelated, and a reference with sound is needed for
        // the canceller to be made at all.
        auto mic = noise(c.frames, 0.2f, 3);
        writeTrack(dir / "mic.caf", mic, 16000);
        writeTrack(dir / "system.caf", noise(c.frames, 0.2f, 4), 16000);
        int calls = 0;
        auto result = OfflineEchoAudio::prepare({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 0}, dir.path(),
                                                delayFactory(&calls));
        EXPECT_EQ(calls, c.expectedCalls);
        // The last hop is shorter than 256 samples, yet its padding must not reach the result: 300
        // frames stay 300, not 512.
        EXPECT_EQ(result.frames, c.frames);
        // The delay back-end hands back the input, so the output is the microphone again.
        auto out = mono(result.directory / "mic.caf");
        auto stored = mono(dir / "mic.caf");
        ASSERT_EQ(out.size(), stored.size());
        EXPECT_EQ(out, stored);
    }
}

TEST(OfflineEchoAudio, TheStandInLibraryRemovesAKnownEchoAndKeepsNearEndSpeech) {
    testsupport::TempDir dir;
    const int64_t n = 16000 * 4;
    auto far = noise(n, 0.3f, 7);
    // Near-end speech only in the last second, while the far end still plays.
    auto near = tone(220, 16000, n, 0.2f);
    for (int64_t i = 0; i < 3 * 16000; ++i) near[i] = 0;
    std::vector<float> mic(n);
    for (int64_t i = 0; i < n; ++i) mic[i] = near[i] + (i >= kEchoDelay ? kEchoGain * far[i - kEchoDelay] : 0.0f);
    writeTrack(dir / "mic.caf", mic, 16000);
    writeTrack(dir / "system.caf", far, 16000);

    auto result = OfflineEchoAudio::prepare({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 0}, dir.path(), [&] {
        auto urls = LocalVQEAssets::resolve(STANDIN_GOOD_PATH, SCRIBWELL_ECHO_MODEL_SOURCE_PATH);
        return std::make_unique<EchoCanceller>(std::make_unique<LocalVQEBackend>(urls.library, urls.model));
    });
    auto out = mono(result.directory / "mic.caf");
    ASSERT_EQ(int64_t(out.size()), n);
    // Makes sure there was echo to remove: noise of amplitude 0.3 has an RMS near 0.17, and half
    // of that is about 0.087. Without this the next check could pass on a silent track.
    EXPECT_GT(rms(mic, 16000, 3 * 16000), 0.05);
    EXPECT_LT(rms(out, 16000, 3 * 16000), 0.002);  // echo removed (16-bit rounding remains)
    std::vector<float> residual(n);
    for (int64_t i = 0; i < n; ++i) residual[i] = out[i] - near[i];
    EXPECT_LT(rms(residual, 3 * 16000, n), 0.002);  // near-end speech kept
    // A 0.2 tone has an RMS of about 0.141, so 0.13 means the speech kept nearly all its level.
    EXPECT_GT(rms(out, 3 * 16000, n), 0.13);
}

TEST(OfflineEchoAudio, TheProjectsOwnLibraryReducesEcho) {
    testsupport::TempDir dir;
    const int64_t n = 16000 * 8;
    auto far = noise(n, 0.3f, 11);
    std::vector<float> mic(n);
    // The microphone holds nothing but echo, so whatever is left in the output is echo that wasn't
    // removed.
    for (int64_t i = 0; i < n; ++i) mic[i] = i >= kEchoDelay ? kEchoGain * far[i - kEchoDelay] : 0.0f;
    writeTrack(dir / "mic.caf", mic, 16000);
    writeTrack(dir / "system.caf", far, 16000);
    auto result = OfflineEchoAudio::prepare({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 0}, dir.path(),
                                            [] { return EchoCanceller::makeDefault(); });
    auto out = mono(result.directory / "mic.caf");
    // After the adaptive filter has converged the echo is at least 20 dB down.
    EXPECT_LT(rms(out, 4 * 16000, n), 0.1 * rms(mic, 4 * 16000, n));
}

TEST(OfflineEchoAudio, RejectsUnusableSourcesBeforeCreatingAnything) {
    testsupport::TempDir dir;
    writeTrack(dir / "mic.caf", tone(440, 16000, 1000), 16000);
    writeTrack(dir / "empty.caf", {}, 16000);
    struct Case { Source mic; Source system; };
    // In turn: channel 1 of a one-channel file, a negative start offset, and a system track
    // without frames. The other source is valid each time, so the error can be blamed on one
    // cause.
    for (const auto& c : {Case{{dir / "mic.caf", 1, 0}, {dir / "mic.caf", 0, 0}},
                          Case{{dir / "mic.caf", 0, -5}, {dir / "mic.caf", 0, 0}},
                          Case{{dir / "mic.caf", 0, 0}, {dir / "empty.caf", 0, 0}}}) {
        try {
            OfflineEchoAudio::prepare(c.mic, c.system, dir.path(), neverCalled());
            ADD_FAILURE();
        } catch (const OfflineEchoAudio::ProcessingError& e) {
            EXPECT_STREQ(e.what(), "invalidSource");
        }
    }
    // The sources must be checked before the output folder is created, so a rejected call leaves
    // no trace.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".transcription-aec"), std::string::npos);
}

TEST(OfflineEchoAudio, FolderNameFollowsTheInputsAndFailuresLeaveNoAudio) {
    // A meeting of ours (its manifest), so the skip can be logged in it.
    testsupport::TempDir dir;
    dir.write(".recording.json", "{}");
    writeTrack(dir / "mic.caf", tone(440, 16000, 4000), 16000);
    writeTrack(dir / "system.caf", noise(4000, 0.1f), 16000);
    Source mic{dir / "mic.caf", 0, 0}, system{dir / "system.caf", 0, 0};
    // The name must be stable for the same inputs and change with the offset or a file's
    // modification time, so copies made from older recordings aren't matched to changed ones.
    const std::string first = OfflineEchoAudio::folderName(mic, system);
    EXPECT_EQ(OfflineEchoAudio::folderName(mic, system), first);
    EXPECT_NE(OfflineEchoAudio::folderName(mic, {dir / "system.caf", 0, 10}), first);
    // Five seconds is more than the timestamp resolution of common file systems, so the change is
    // sure to be visible.
    fs::last_write_time(dir / "mic.caf", fs::last_write_time(dir / "mic.caf") + std::chrono::seconds(5));
    const std::string touched = OfflineEchoAudio::folderName(mic, system);
    EXPECT_NE(touched, first);

    // The library can't be made: the error passes, the folder stays empty,
    // and the pipeline's form logs the skip.
    auto failing = []() -> std::unique_ptr<EchoCanceller> {
        // resolve throws for the missing library, so the return below isn't reached.
        LocalVQEAssets::resolve("/nonexistent/liblocalvqe.so", "/nonexistent/model.gguf");
        return nullptr;
    };
    EXPECT_THROW(OfflineEchoAudio::prepare(mic, system, dir.path(), failing), EchoCancellationError);
    // The folder is made before the canceller and stays behind, but no audio may remain in it. Its
    // name is the one computed after the time change.
    EXPECT_TRUE(fs::is_empty(dir / touched));
    const auto meeting = OurMeeting::judge(dir.path());
    ASSERT_TRUE(meeting);
    // Where prepare throws, prepareOrSkip returns nothing and writes the reason to the meeting's
    // transcribe.log, so transcription can go on with the tracks as recorded.
    EXPECT_FALSE(OfflineEchoAudio::prepareOrSkip(mic, system, *meeting, failing));
    EXPECT_NE(testsupport::readText(dir / "transcribe.log")
                  .find("echo cancellation skipped — LocalVQE asset is missing: /nonexistent/liblocalvqe.so; "
                        "transcribing the tracks as recorded"),
              std::string::npos);

    // Cancellation removes the output too.
    std::stop_source stop;
    // The stop is requested before the call, so the outcome doesn't depend on timing.
    stop.request_stop();
    int calls = 0;
    EXPECT_THROW(OfflineEchoAudio::prepare(mic, system, dir.path(), delayFactory(&calls), {}, stop.get_token()),
                 platform::CancelledError);

    // Same inputs and so the same folder as the failed and the cancelled run: a folder left behind
    // must not get in the way of a later success.
    auto result = OfflineEchoAudio::prepare(mic, system, dir.path(), delayFactory(&calls));
    result.removeAudio();
    EXPECT_TRUE(fs::is_directory(result.directory));
    EXPECT_TRUE(fs::is_empty(result.directory));
    // A second removal finds nothing to delete and must not throw.
    result.removeAudio();
}

TEST(OfflineEchoAudio, SpeechEchoIsReducedAndTheNearEndKeptByTheProjectsOwnLibrary) {
    testsupport::TempDir dir;
    // Needs espeak-ng on the machine. If the command fails, the empty result stops the test at the
    // assertions below. The text goes into single quotes for the shell, so it must not contain an
    // apostrophe.
    auto speak = [&](const std::string& voice, const std::string& text, const std::string& name) {
        const fs::path wav = dir / name;
        std::string cmd = "espeak-ng -v " + voice + " -w '" + wav.string() + "' '" + text + "'";
        if (std::system(cmd.c_str()) != 0) return std::vector<float>{};
        auto d = decode(wav);
        // The synthesizer picks its own sample rate, so the speech is converted to 16 kHz before
        // it is mixed sample by sample.
        return platform::Resampler::convert(d.samples.data(), int64_t(d.samples.size()), d.rate, 16000);
    };
    auto far = speak("en", "The quarterly numbers look good and the team shipped the new release on time.", "far.wav");
    auto near = speak("en+f3", "Thanks, I agree. Let us plan the hiring call for Tuesday.", "near.wav");
    ASSERT_FALSE(far.empty());
    ASSERT_FALSE(near.empty());
    // The far end talks first; the near end answers half a second after it stops.
    const int64_t farLength = int64_t(far.size());
    const int64_t nearStart = farLength + 8000;
    const int64_t n = nearStart + int64_t(near.size());
    // Far-end speech is padded with silence to the full length, so both tracks cover the same time
    // and far can be indexed up to n.
    far.resize(n, 0.0f);
    std::vector<float> mic(n, 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        // The echo lasts 160 samples beyond the far end's speech, well inside the 8000-sample
        // pause, so the answer isn't mixed with it.
        if (i >= kEchoDelay) mic[i] += kEchoGain * far[i - kEchoDelay];
        if (i >= nearStart) mic[i] += near[i - nearStart];
    }
    writeTrack(dir / "mic.caf", mic, 16000);
    writeTrack(dir / "system.caf", far, 16000);
    auto result = OfflineEchoAudio::prepare({dir / "mic.caf", 0, 0}, {dir / "system.caf", 0, 0}, dir.path(),
                                            [] { return EchoCanceller::makeDefault(); });
    auto out = mono(result.directory / "mic.caf");
    ASSERT_EQ(int64_t(out.size()), n);
    // After two seconds of adaptation, up to the end of the far end's speech.
    const int64_t echoFrom = 2 * 16000, echoTo = farLength;
    EXPECT_LT(rms(out, echoFrom, echoTo), 0.3 * rms(mic, echoFrom, echoTo));  // echo at least 10 dB down
    // A factor of 0.7 allows the answer to lose about 3 dB, so a canceller that simply mutes
    // everything would fail here.
    EXPECT_GT(rms(out, nearStart, n), 0.7 * rms(mic, nearStart, n));          // the answer is kept
}
