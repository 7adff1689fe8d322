// The sliding-window recogniser: window geometry and the final flush,
// duplicate removal, the confirmation rule, failures, recovery and
// cancellation, against scripted model answers and tiny generated models.
#include <thread>

#include <gtest/gtest.h>

#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "ScriptedInference.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using namespace slidingtest;
using asrtest::M;

namespace {

std::vector<SlidingWindowTranscriptionUpdate> drain(SlidingWindowUpdateStream& stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.next()) updates.push_back(std::move(*update));
    return updates;
}

}  // namespace

class SlidingWindowAsrManagerTest : public ::testing::Test {
protected:
    testsupport::EnvironmentHome dir{{{"XDG_DATA_HOME", "data"}}};
    hubtest::LogCapture log;

    static std::shared_ptr<SlidingWindowAsrManager> scripted(
        std::shared_ptr<ScriptedInference> inference,
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) {
        auto manager = SlidingWindowAsrManager::create(std::move(config), std::move(inference));
        manager->loadModels(scriptedBundle());
        return manager;
    }
    std::size_t countOf(const std::string& message) const {
        const auto all = log.messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
};

TEST_F(SlidingWindowAsrManagerTest, WindowsFormWhileStreamingAndTheRestIsFlushedAtTheEnd) {
    struct Case {
        std::int64_t samples;
        std::vector<SeenWindow> windows;  // first sample, length handed over, last chunk
        std::string text;
    };
    const std::vector<Case> cases{
        // 30 s: windows at 13 s and 24 s, then the flush from 20 s to the end.
        {480000, {{0, 208640, false}, {144000, 240000, false}, {320000, 160000, true}}, "w1 w2 w3"},
        // Less than one chunk and its right context: one flush window from 0.
        {100000, {{0, 101120, true}}, "w1"},
        // Exactly a chunk and its right context: the right context is heard again.
        {208000, {{0, 208640, false}, {144000, 64000, true}}, "w1 w2"},
        {0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        auto inference = std::make_shared<ScriptedInference>(
            std::vector<ScriptedWindow>{{{1}, {5}}, {{2}, {5}}, {{3}, {5}}});
        auto manager = scripted(inference);
        manager->startStreaming(AudioSource::system);
        EXPECT_EQ(manager->source(), AudioSource::system);
        streamInBuffers(*manager, countingAudio(c.samples), 1000);
        EXPECT_EQ(manager->finish(), c.text);
        const auto seen = inference->seen();
        ASSERT_EQ(seen.size(), c.windows.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].firstSample, c.windows[i].firstSample) << i;
            EXPECT_EQ(seen[i].originalLength, c.windows[i].originalLength) << i;
            EXPECT_EQ(seen[i].isLastChunk, c.windows[i].isLastChunk) << i;
        }
    }
    EXPECT_TRUE(log.contains("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
    EXPECT_TRUE(log.contains("Final transcription: 8 characters"));
}

TEST_F(SlidingWindowAsrManagerTest, UpdatesCarryDeduplicatedTokensOnTheStreamClockAndConfirmedText) {
    // The second window hears "w2 w3" again in its left context; the third
    // is silence.
    auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{
        {{1, 2, 3}, {10, 50, 150}}, {{2, 3, 4, 5}, {1, 30, 60, 100}}, {{}, {}}});
    auto manager = scripted(inference);
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, countingAudio(480000));
    EXPECT_EQ(manager->finish(), "w1 w2 w3 w4 w5");
    manager->cancel();
    const auto got = drain(updates);
    ASSERT_EQ(got.size(), 3u);

    EXPECT_EQ(got[0].text, "w1 w2 w3");
    EXPECT_TRUE(got[0].isConfirmed);
    EXPECT_FLOAT_EQ(got[0].confidence, 0.9f);
    EXPECT_EQ(got[0].tokenIds, (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(got[0].tokenTimings.size(), 3u);
    EXPECT_DOUBLE_EQ(got[0].tokenTimings[0].startTime, 9 * 0.08);  // one frame of emission delay

    EXPECT_EQ(got[1].text, "w4 w5");
    EXPECT_TRUE(got[1].isConfirmed);
    EXPECT_EQ(got[1].tokenIds, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(got[1].tokens(), (std::vector<std::string>{" w4", " w5"}));
    // The window starts at sample 144000: 112 whole frames, not 9.0 s.
    ASSERT_EQ(got[1].tokenTimings.size(), 2u);
    EXPECT_NEAR(got[1].tokenTimings[0].startTime, (60 + 112 - 1) * 0.08, 1e-9);
    EXPECT_NEAR(got[1].tokenTimings[1].startTime, (100 + 112 - 1) * 0.08, 1e-9);

    EXPECT_EQ(got[2].text, "");
    EXPECT_FALSE(got[2].isConfirmed);
    EXPECT_FLOAT_EQ(got[2].confidence, 0.1f);
    EXPECT_TRUE(got[2].tokenTimings.empty());

    // A confirmed window promotes the text left volatile before it.
    EXPECT_EQ(manager->confirmedTranscript(), "w1 w2 w3");
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_TRUE(log.contains("CONFIRMED (0.9, 24.0s context): promoted to confirmed; new volatile 'w4 w5'"));
    EXPECT_TRUE(log.contains("VOLATILE (0.1): low confidence - updated volatile ''"));
}

TEST_F(SlidingWindowAsrManagerTest, WindowsWithoutEnoughContextOrConfidenceStayVolatile) {
    auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{
        {{1}, {10}, 0.95f}, {{2}, {40}, 0.95f}, {{3}, {40}, 0.5f}});
    auto manager = scripted(inference, SlidingWindowAsrConfig(11, 1, 2, 2, 20, 0.85));
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, countingAudio(480000));
    EXPECT_EQ(manager->finish(), "w1 w2 w3");
    // Window 0 (13 s heard) lacks context, window 1 (24 s) confirms and
    // promotes it, the flush window is not confident enough.
    EXPECT_TRUE(log.contains("VOLATILE (0.95): insufficient context (13.0s) - updated volatile 'w1'"));
    EXPECT_TRUE(log.contains("VOLATILE (0.5): low confidence - updated volatile 'w3'"));
    EXPECT_EQ(manager->confirmedTranscript(), "w1");
    EXPECT_EQ(manager->volatileTranscript(), "w3");
}

TEST_F(SlidingWindowAsrManagerTest, TinyModelsGiveTheWholeTranscriptAcrossOverlappingWindows) {
    // Windows of 2 s + 10.24 s + 2 s start on whole frames, so every window
    // reads the same frame clock from the audio: window 0 covers frames 0 to
    // 153, window 1 frames 103 to 281 and the flush window (25 s of audio)
    // frames 231 to 312. The decoder carried over skips a window's left
    // context, so what a window hears again is the right context of the one
    // before it.
    asrtest::BundleSpec spec;
    spec.version = AsrModelVersion::v3;
    const std::vector<std::string> words{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    const std::vector<std::int64_t> frames{10, 60, 120, 135, 145, 200, 260, 270, 300};
    for (std::size_t i = 0; i < words.size(); ++i) {
        spec.vocabulary[static_cast<std::int64_t>(i) + 5] = M + words[i];
        spec.script.push_back({frames[i], static_cast<std::int64_t>(i) + 5});
    }
    auto manager = SlidingWindowAsrManager::create(SlidingWindowAsrConfig(10.24, 1, 2, 2, 10, 0.85));
    manager->loadModels(asrtest::makeBundle(dir / "asr", spec));
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, asrtest::clockAudio(400000));
    EXPECT_EQ(manager->finish(), "one two three four five six seven eight nine");
    manager->cancel();
    const auto got = drain(updates);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "one two three four five");
    // "four five" and "seven eight" were heard twice and are dropped.
    EXPECT_EQ(got[1].text, "six seven eight");
    EXPECT_EQ(got[1].tokenIds, (std::vector<std::int64_t>{10, 11, 12}));
    EXPECT_EQ(got[2].text, "nine");
    ASSERT_EQ(got[2].tokenTimings.size(), 1u);
    EXPECT_NEAR(got[2].tokenTimings[0].startTime, 299 * 0.08, 1e-9);
    EXPECT_TRUE(got[0].isConfirmed && got[1].isConfirmed && got[2].isConfirmed);
    EXPECT_EQ(manager->confirmedTranscript(), "one two three four five six seven eight");
    EXPECT_EQ(manager->volatileTranscript(), "nine");
}

TEST_F(SlidingWindowAsrManagerTest, FailedWindowsAreSkippedAndReportedWhenNothingSucceeded) {
    {
        // Only the middle window fails: the stream goes on without it.
        auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{
            {{1}, {5}}, {{}, {}, 0.9f, true}, {{3}, {5}}});
        auto manager = scripted(inference);
        auto updates = manager->transcriptionUpdates();
        manager->startStreaming(AudioSource::microphone);
        streamInBuffers(*manager, countingAudio(480000));
        EXPECT_EQ(manager->finish(), "w1 w3");
        manager->cancel();
        EXPECT_EQ(drain(updates).size(), 2u);
        EXPECT_TRUE(log.contains("Model processing error (window failure #1): Model processing failed: ASR processing "
                                 "failed: scripted failure of window 1"));
        EXPECT_TRUE(log.contains("Recovering from model processing error - resetting decoder state"));
        EXPECT_TRUE(log.contains("Successfully reset decoder state during error recovery"));
        EXPECT_TRUE(log.contains("1 window(s) failed during streaming; transcript may be missing segments"));
    }
    {
        // Every window of real models fails: the last error is thrown.
        asrtest::BundleSpec spec;
        spec.version = AsrModelVersion::v3;
        spec.failingEncoder = true;
        auto manager = SlidingWindowAsrManager::create();
        manager->loadModels(asrtest::makeBundle(dir / "failing", spec));
        manager->startStreaming(AudioSource::microphone);
        streamInBuffers(*manager, asrtest::clockAudio(320000));
        try {
            manager->finish();
            FAIL() << "expected the last window's error";
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
            EXPECT_NE(error.payload().find("encoder failure"), std::string::npos) << error.payload();
        }
        EXPECT_TRUE(log.contains(
            "All 2 window(s) failed to process; throwing last error instead of returning an empty transcript"));
    }
}

TEST_F(SlidingWindowAsrManagerTest, ABufferThatCannotBeConvertedIsDroppedAndStreamingGoesOn) {
    auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{{{1}, {5}}});
    auto manager = scripted(inference);
    manager->startStreaming(AudioSource::microphone);
    const auto audio = countingAudio(100000);
    streamInBuffers(*manager, std::vector<float>(audio.begin(), audio.begin() + 50000), 1000);
    // Claims more frames than it holds.
    manager->streamAudio(PCMBuffer{AudioFormat::monoFloat(16000), 4000, std::vector<float>(10, 0.0f)});
    // A 48 kHz stereo buffer is converted to 16 kHz mono.
    std::vector<float> stereo(2 * 3000, 0.25f);
    manager->streamAudio(PCMBuffer{AudioFormat{48000, 2, true}, 3000, stereo});
    streamInBuffers(*manager, std::vector<float>(audio.begin() + 50000, audio.end()), 1000);
    EXPECT_EQ(manager->finish(), "w1");
    const auto seen = inference->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].originalLength, 101120);  // 100000 + 1000 converted samples, frame-aligned
    EXPECT_TRUE(log.contains("Audio buffer processing error: Audio buffer processing failed: Failed to create "
                             "conversion buffer"));
    EXPECT_TRUE(log.contains("Recovering from audio buffer error"));
}

TEST_F(SlidingWindowAsrManagerTest, StartingRefusesBadConfigurationsMissingModelsAndASecondStart) {
    auto tooLong = scripted(std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{}),
                            SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.85));
    EXPECT_THROW(tooLong->startStreaming(AudioSource::microphone), SlidingWindowAsrError);
    EXPECT_EQ(tooLong->finish(), "");  // nothing was started
    EXPECT_FALSE(log.contains("Recognition task started, waiting for audio..."));

    auto withoutModels = SlidingWindowAsrManager::create();
    try {
        withoutModels->startStreaming(AudioSource::microphone);
        FAIL() << "expected notInitialized";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }

    auto twice = scripted(std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{}));
    twice->startStreaming(AudioSource::system);
    try {
        twice->startStreaming(AudioSource::microphone);
        FAIL() << "expected streamAlreadyExists";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.errorDescription(), "A stream already exists for source: system");
    }
    EXPECT_EQ(twice->source(), AudioSource::system);
    EXPECT_EQ(twice->finish(), "");
}

TEST_F(SlidingWindowAsrManagerTest, CancellingEndsInputAndUpdatesQuietly) {
    auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{{{1}, {5}, 0.9f, false, true}});
    auto manager = scripted(inference);
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, countingAudio(480000));
    inference->waitUntilWaiting();
    manager->cancel();
    EXPECT_FALSE(updates.next());  // ended, nothing delivered
    manager->streamAudio(PCMBuffer{AudioFormat::monoFloat(16000), 3, {1, 2, 3}});  // dropped
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(inference->seen().size(), 1u);
    EXPECT_TRUE(log.startingWith("Model processing error").empty());
    EXPECT_TRUE(log.startingWith("All ").empty());
    EXPECT_FALSE(log.contains("Recognition task completed"));
    EXPECT_TRUE(log.contains("SlidingWindowAsrManager cancelled"));
    manager->cleanup();
    EXPECT_TRUE(log.contains("AsrManager resources cleaned up"));
    EXPECT_TRUE(log.contains("SlidingWindowAsrManager resources cleaned up"));
}

TEST_F(SlidingWindowAsrManagerTest, AResetDuringARecognisedWindowDoesNotWaitForIt) {
    auto inference = std::make_shared<ScriptedInference>(std::vector<ScriptedWindow>{{{7}, {5}, 0.9f, false, true}});
    auto manager = scripted(inference);
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, countingAudio(208000));
    inference->waitUntilWaiting();
    manager->reset();  // returns while the window is still in the model
    EXPECT_TRUE(log.contains("SlidingWindowAsrManager reset for source: microphone"));
    inference->release();
    // The window lands in the cleared recogniser; nothing is left to flush.
    EXPECT_EQ(manager->finish(), "w7");
    EXPECT_EQ(inference->seen().size(), 1u);
    EXPECT_EQ(manager->volatileTranscript(), "w7");
}

TEST_F(SlidingWindowAsrManagerTest, OnlyTheNewestUpdatesStreamIsFedAndDroppingAnOlderOneKeepsItFed) {
    auto inference = std::make_shared<ScriptedInference>(
        std::vector<ScriptedWindow>{{{1}, {5}}, {{2}, {5}}, {{3}, {5}}});
    auto manager = scripted(inference);
    std::optional<SlidingWindowUpdateStream> first = manager->transcriptionUpdates();
    auto second = manager->transcriptionUpdates();
    EXPECT_FALSE(first->next());  // the older stream has ended instead of waiting for ever
    first.reset();                // and dropping it leaves the newer one alone
    manager->startStreaming(AudioSource::microphone);
    streamInBuffers(*manager, countingAudio(480000));
    EXPECT_EQ(manager->finish(), "w1 w2 w3");
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        auto update = second.next();
        ASSERT_TRUE(update);
        texts.push_back(update->text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"w1", "w2", "w3"}));
    // finish leaves the stream open; a reader waiting on it can be stopped.
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(second.next(stop.get_token()), platform::CancelledError);
    manager->cancel();
    EXPECT_FALSE(second.next());
    EXPECT_FALSE(manager->transcriptionUpdates().next());  // nothing can come after a cancel
}
