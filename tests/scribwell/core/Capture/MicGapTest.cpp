/*
 * Checks the arithmetic that keeps a microphone track in time when its stream starts, restarts or
 * stops. The gap tests build a locked state by hand, some with an open restart or a bridge whose
 * tape holds known samples. They then give closeGapLocked the end time, length and rate of an
 * arriving buffer and compare the silence and tape it returns. Times are made up rather than read
 * from the clock. The other tests cover the restart log, the back-off for refused devices, the
 * tape itself, the choice of a bridge input and the metadata.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Capture/MicBridge.h"
#include "scribwell/core/Capture/MicRecorder.h"
#include "scribwell/core/Capture/MicRestartLog.h"

using namespace scribwell;
using Clock = MicRecorder::Clock;
using namespace std::chrono_literals;

namespace {

// The base of 1000 hours keeps negative arguments, such as at(-100), after the clock's epoch.
Clock::time_point at(double seconds) {
    return Clock::time_point{} + std::chrono::hours(1000) + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Each sample's value is its index, so the front of a returned tape tells how many samples were
// cut before it. A float holds these whole numbers exactly up to 2^24; the longest tape made here
// has 480,000.
std::shared_ptr<MicBridge> bridgeHolding(double seconds, double rate = 48000) {
    auto bridge = std::make_shared<MicBridge>(AudioInput{7, "Built-in Microphone", fourCC("bltn")}, rate, nullptr);
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    bridge->tape().append(samples.data(), samples.size(), 1);
    return bridge;
}

}  // namespace

TEST(MicGap, RestartBridgedByTheTape) {
    // Last old buffer at t - 0.5; restart and bridge at t; first new 0.25 s
    // buffer at t + 3.0 with 3.0 s on the tape.
    MicRecorder::LockedState s;
    // With a start already placed, the bridge counts for the restart and not for the start of the
    // recording.
    s.timeline.place(at(-100));
    size_t index = s.log.open(at(0), at(-0.5));
    s.bridge = bridgeHolding(3.0);
    // The new buffer ends at 3.0 and begins at 2.75, so the gap is 2.75 + 0.5 = 3.25 s. The tape's
    // last 0.25 s covers the same time as that buffer and is left out: 2.75 s, or 132,000 samples,
    // remain. The 0.5 s before the tape began becomes 24,000 frames of silence.
    auto c = MicRecorder::closeGapLocked(s, at(3.0), 0.25, 48000);
    EXPECT_EQ(s.log.entries[index].gapMs, 3250);
    EXPECT_EQ(c.silence, 24000u);
    ASSERT_TRUE(c.tape);
    EXPECT_EQ(c.tape->samples.size(), 132000u);
    EXPECT_EQ(c.tape->samples.front(), 0.0f);
    EXPECT_EQ(s.log.entries[index].bridgedMs, 2750);
    EXPECT_EQ(s.log.entries[index].bridgedFrom, "Built-in Microphone");
    EXPECT_FALSE(s.log.entries[index].paddedMs);
    EXPECT_FALSE(s.bridge);
    EXPECT_FALSE(s.bridgedMs);  // a restart's bridge is not the start's
}

TEST(MicGap, RestartWithoutBridgeIsSilence) {
    MicRecorder::LockedState s;
    s.log.open(at(0), at(-0.5));
    auto c = MicRecorder::closeGapLocked(s, at(3.0), 0.25, 48000);
    // With no tape the whole gap is silence: 3.25 s * 48000.
    EXPECT_EQ(c.silence, 156000u);
    EXPECT_FALSE(c.tape);
    EXPECT_FALSE(s.log.entries[0].bridgedMs);
    EXPECT_FALSE(s.log.entries[0].paddedMs);
}

TEST(MicGap, LongGapIsPaddedAtTenMinutes) {
    MicRecorder::LockedState s;
    s.log.open(at(0), at(0));
    auto c = MicRecorder::closeGapLocked(s, at(700), 0, 48000);
    // The silence stops at 600 s while the log keeps the true gap of 700 s; paddedMs is set here
    // because the two differ.
    EXPECT_EQ(c.silence, 600u * 48000);
    EXPECT_EQ(s.log.entries[0].gapMs, 700000);
    EXPECT_EQ(s.log.entries[0].paddedMs, 600000);
}

TEST(MicGap, TinyRemainderGetsNoSilence) {
    MicRecorder::LockedState s;
    s.log.open(at(0), at(0));
    // The buffer begins 0.04 s after the last one, too little to fill. This call also closes the
    // restart, which the next check relies on.
    EXPECT_EQ(MicRecorder::closeGapLocked(s, at(0.29), 0.25, 48000).silence, 0u);
    // A buffer arriving with no restart open writes nothing extra.
    EXPECT_EQ(MicRecorder::closeGapLocked(s, at(5), 0.25, 48000).silence, 0u);
}

TEST(MicGap, OldBridgeContributesOnlyItsNewestPart) {
    MicRecorder::LockedState s;
    s.timeline.place(at(-10));
    s.bridge = bridgeHolding(10.0);
    s.log.open(at(8), at(8));
    auto c = MicRecorder::closeGapLocked(s, at(10.25), 0.25, 48000);
    // Gap 2.0 s, bridged 9.75 s: the newest 2.0 s before the overlap, no silence.
    EXPECT_EQ(c.silence, 0u);
    ASSERT_TRUE(c.tape);
    EXPECT_EQ(c.tape->samples.size(), 96000u);
    // The tape without its overlap ends at 9.75 s, so its newest 2.0 s begin at 7.75 s, which is
    // sample 372,000.
    EXPECT_EQ(c.tape->samples.front(), static_cast<float>(static_cast<size_t>(48000 * 7.75)));
}

TEST(MicGap, StartBridgeCoversTheStartOfTheRecording) {
    MicRecorder::LockedState s;
    s.bridge = bridgeHolding(1.5);
    // No start is placed and no restart is open, so the tape goes before the first buffer: 1.5 -
    // 0.25 = 1.25 s of it, which moves the start to 10 - 0.25 - 1.25 = 8.5.
    auto c = MicRecorder::closeGapLocked(s, at(10), 0.25, 48000);
    ASSERT_TRUE(c.tape);
    EXPECT_EQ(c.tape->samples.size(), 60000u);
    EXPECT_EQ(s.bridgedMs, 1250);
    EXPECT_EQ(s.bridgedFrom, "Built-in Microphone");
    EXPECT_TRUE(s.log.entries.empty());
    EXPECT_EQ(s.timeline.start(), at(8.5));
}

TEST(MicGap, TheFirstBufferStartsTheTrackWhenItsFirstFrameWasHeard) {
    // 0.25 s of audio whose last frame was heard at t = 10.
    MicRecorder::LockedState s;
    auto c = MicRecorder::closeGapLocked(s, at(10), 0.25, 48000);
    EXPECT_EQ(c.silence, 0u);
    EXPECT_FALSE(c.tape);
    EXPECT_EQ(s.timeline.start(), at(9.75));
    // Later buffers leave it be.
    MicRecorder::closeGapLocked(s, at(10.25), 0.25, 48000);
    EXPECT_EQ(s.timeline.start(), at(9.75));
}

TEST(MicGap, SilentBuffersAreHeldForAtMostFiveSeconds) {
    MicRecorder::LockedState s;
    // Without a bridge there is nothing to hold a buffer for.
    EXPECT_FALSE(MicRecorder::holdsForBridgeLocked(s, at(0)));
    s.bridge = bridgeHolding(0.1);
    EXPECT_TRUE(MicRecorder::holdsForBridgeLocked(s, at(0)));
    EXPECT_TRUE(MicRecorder::holdsForBridgeLocked(s, at(4.9)));
    EXPECT_FALSE(MicRecorder::holdsForBridgeLocked(s, at(5.0)));
}

// A stop waits for the audio heard up to its moment a little longer than a
// delivery takes, and never longer than 0.4 s (the window thread waits for
// it), whatever the microphone's rate makes of a fragment or the stream's
// delay. A fragment holds the same time at every rate.
TEST(MicStop, WaitsForLateAudioNoLongerThanFourTenthsOfASecond) {
    const auto ms = [](int n) { return std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(n)); };
    const auto fragment = [](double rate) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(MicRecorder::fragmentFrames(rate) / rate));
    };
    EXPECT_EQ(MicRecorder::fragmentFrames(48000), 4096u);
    // The count scales with the rate and is rounded to the nearest frame: 4096 / 6 = 682.67 gives
    // 683, and 4096 / 3 = 1365.33 gives 1365.
    EXPECT_EQ(MicRecorder::fragmentFrames(8000), 683u);
    EXPECT_EQ(MicRecorder::fragmentFrames(16000), 1365u);
    struct Case {
        const char* what;
        std::optional<Clock::duration> delay;
        Clock::duration fragment;
        Clock::duration wait;
    } cases[] = {
        {"a fragment at 48 kHz", std::nullopt, fragment(48000), fragment(48000) + ms(100)},
        {"a fragment at 8 kHz", std::nullopt, fragment(8000), fragment(8000) + ms(100)},
        {"a short delay", ms(20), ms(85), ms(185)},
        {"a filter source's delay", ms(250), ms(85), ms(350)},
        {"4096 frames at 8 kHz", std::nullopt, ms(512), ms(400)},
        {"a delay of two seconds", ms(2000), ms(85), ms(400)},
    };
    // The wait is the longer of delay and fragment plus 100 ms, capped at 400 ms: 250 and 85 give
    // 350, while 512 would give 612 and is cut to 400.
    for (const auto& c : cases) EXPECT_EQ(MicRecorder::lateAudioWait(c.delay, c.fragment), c.wait) << c.what;
}

TEST(MicRestartLog, OpenRecentAndMeta) {
    MicRestartLog log;
    EXPECT_EQ(log.open(at(0), std::nullopt), 0u);
    EXPECT_EQ(log.open(at(1), at(1)), 0u);  // the open entry is reused
    EXPECT_FALSE(log.close(at(2), 0));       // no gap start known
    // The close above returned false but still ended its entry; otherwise this open would reuse
    // entry 0 and there would be no entries[1].
    log.open(at(10), at(10));
    log.close(at(10.1), 0.2);  // negative gap counts as 0
    EXPECT_EQ(log.entries[1].gapMs, 0);
    log.open(at(20), at(20));
    EXPECT_EQ(log.recent(30, at(20)), 2);  // the open one is not counted
    // The entry from at(0) is now 31 s old and falls out of the 30 s window.
    EXPECT_EQ(log.recent(30, at(31)), 1);

    MicRestart r;
    r.at = at(0);
    r.gapMs = 3250;
    r.voiceProcessing = false;
    r.inputNow = "USB";
    auto meta = r.meta([](Clock::time_point) { return std::string("2026-12-13T10:00:00Z"); });
    // Unset fields get no key, but a field set to false does, so a reader can tell the two apart.
    EXPECT_EQ(meta, (nlohmann::json{{"at", "2026-12-13T10:00:00Z"}, {"gap_ms", 3250}, {"voice_processing", false}, {"input_now", "USB"}}));
}

TEST(RefusedDevices, BackOffDoublesUpToFifteenMinutes) {
    RefusedDevices refused;
    // Doubling 480 would give 960, so the limit of 900 applies from the fifth refusal on.
    const double expected[] = {60, 120, 240, 480, 900, 900};
    for (double seconds : expected) {
        refused.refuse(3, at(0));
        EXPECT_EQ(refused.entries[3].until, at(seconds));
    }
    EXPECT_TRUE(refused.isRefused(3, at(899)));
    EXPECT_FALSE(refused.isRefused(3, at(900)));
    EXPECT_FALSE(refused.isRefused(4, at(0)));
}

TEST(MicBridge, TapeDownmixesTrimsAndFinishesOnce) {
    MicBridge::Tape tape(100, nullptr);  // 100 Hz: 12,000 samples of capacity
    std::vector<float> stereo(1024);
    for (size_t i = 0; i < 512; ++i) {
        stereo[2 * i] = 1.0f;
        stereo[2 * i + 1] = 0.0f;
    }
    tape.append(stereo.data(), 512, 2);
    EXPECT_EQ(tape.count(), 512u);
    float mono = 0.25f;
    tape.append(&mono, 1, 0);  // a channel count of 0 reads as mono
    std::vector<float> more(13000);
    for (size_t i = 0; i < more.size(); ++i) more[i] = static_cast<float>(i);
    tape.append(more.data(), more.size(), 1);
    // In all 512 + 1 + 13,000 samples went in and the newest 12,000 stay, so the last batch loses
    // its own first 1,000 too.
    auto recording = tape.finish();
    EXPECT_EQ(recording.rate, 100);
    ASSERT_EQ(recording.samples.size(), 12000u);
    EXPECT_EQ(recording.samples.front(), 1000.0f);
    EXPECT_EQ(recording.samples.back(), 12999.0f);
    // After finish the tape takes no more samples, and a second finish returns none.
    tape.append(more.data(), 10, 1);
    EXPECT_TRUE(tape.finish().samples.empty());

    MicBridge::Tape first(48000, nullptr);
    first.append(stereo.data(), 512, 2);
    EXPECT_FLOAT_EQ(first.finish().samples[0], 0.5f);

    // While the callback returns true, samples are stored as zeros rather than left out.
    MicBridge::Tape silenced(48000, [] { return true; });
    silenced.append(stereo.data(), 512, 2);
    EXPECT_EQ(silenced.finish().samples[0], 0.0f);

    EXPECT_EQ(MicBridge::Tape(48000, nullptr).capacity(), 5760000u);
}

TEST(MicBridge, ChoosesAWiredInput) {
    AudioInput usb{1, "Headset", fourCC("usb ")}, builtIn{2, "Built-in", fourCC("bltn")}, bluetooth{3, "Buds", fourCC("blue")},
        virtualSource{4, "Sine", fourCC("virt")};
    // The input named by the second argument wins if it is wired, then the built-in one, then
    // another wired one. Bluetooth and virtual inputs are passed over, even when named or alone.
    EXPECT_EQ(MicBridge::choose({usb, builtIn}, std::nullopt), builtIn);
    EXPECT_EQ(MicBridge::choose({usb, builtIn}, 1u), usb);
    EXPECT_EQ(MicBridge::choose({usb, builtIn}, 3u), builtIn);
    EXPECT_EQ(MicBridge::choose({bluetooth, usb}, 3u), usb);
    EXPECT_FALSE(MicBridge::choose({bluetooth}, std::nullopt));
    EXPECT_FALSE(MicBridge::choose({virtualSource}, std::nullopt));
}

TEST(MicCapture, MetaRecord) {
    MicRecorder::Capture c;
    c.requestedVoiceProcessing = true;
    c.sampleRate = 47999.6;
    c.channels = 1;
    c.sampleFormat = "float32";
    auto meta = c.meta();
    // Voice processing was requested but isn't recorded as in use, which counts as a fallback.
    EXPECT_EQ(meta["fell_back_to_raw"], true);
    EXPECT_EQ(meta["sample_rate_hz"], 48000);
    EXPECT_FALSE(meta.contains("voice_fell_silent_at_start"));
    EXPECT_FALSE(meta.contains("input_device"));
    c.voiceFellSilentAtStart = true;
    c.initialVoiceProcessing = c.finalVoiceProcessing = true;
    EXPECT_EQ(c.meta()["voice_fell_silent_at_start"], true);
    EXPECT_EQ(c.meta()["fell_back_to_raw"], false);
}
