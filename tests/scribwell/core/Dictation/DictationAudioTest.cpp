#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "scribwell/core/Dictation/DictationAudioBuffer.h"
#include "scribwell/core/Dictation/StandaloneDictationAudio.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TwoChannelMic.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;

namespace {

// A tone on the channel `side` alone.
std::vector<float> tone(double rate, size_t frames, int channels, float amplitude, int side = 0) {
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        out[i * size_t(channels) + size_t(side)] = amplitude * float(std::sin(2 * M_PI * 440 * double(i) / rate));
    return out;
}

TEST(DictationAudioBuffer, ConvertsEveryFormatToSixteenKilohertzMono) {
    DictationAudioBuffer buffer;
    EXPECT_TRUE(buffer.drained().empty());
    std::mutex mutex;
    std::vector<float> levels;
    buffer.setOnLevel([&](float level) {
        std::lock_guard lock(mutex);
        levels.push_back(level);
    });
    // One second at 48 kHz stereo in blocks of 1024 frames, then a device switch to 16 kHz mono.
    auto stereo = tone(48000, 48000, 2, 0.5f);
    for (size_t at = 0; at < 48000; at += 1024) {
        const size_t frames = std::min<size_t>(1024, 48000 - at);
        buffer.append(48000, 2, stereo.data() + at * 2, frames);
    }
    const auto first = buffer.drained();
    EXPECT_NEAR(double(first.size()), 16000, 200);
    std::vector<float> silence(1600, 0.0f);
    buffer.append(16000, 1, silence.data(), silence.size());
    std::promise<std::vector<float>> handed;
    buffer.drain([&](std::vector<float> samples) { handed.set_value(std::move(samples)); });
    const auto all = buffer.drained();
    EXPECT_GE(all.size(), first.size() + 1400);
    EXPECT_EQ(handed.get_future().get(), all);  // the same, without waiting
    std::lock_guard lock(mutex);
    ASSERT_FALSE(levels.empty());
    // The left channel's tone, at its own level: the right one is silent.
    EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), 0.5, 0.03);
    EXPECT_LE(levels.back(), 0.01f);
    // A buffer without a rate or channels is dropped.
    buffer.append(0, 1, silence.data(), silence.size());
    buffer.append(16000, 0, silence.data(), silence.size());
    EXPECT_EQ(buffer.drained().size(), all.size());
}

TEST(DictationAudioBuffer, EveryChannelIsHeard) {
    // Either side alone, or both with the second turned over (a microphone
    // wired the other way round), in buffers of 1024 frames.
    struct Case { const char* what; float left, right; };
    for (const auto& c : {Case{"left", 0.8f, 0}, Case{"right", 0, 0.8f}, Case{"opposite phase", 0.8f, -0.8f}}) {
        SCOPED_TRACE(c.what);
        DictationAudioBuffer buffer;
        auto stereo = tone(16000, 16000, 2, 1.0f);
        for (size_t i = 0; i < 16000; ++i) {
            stereo[2 * i + 1] = c.right * stereo[2 * i];
            stereo[2 * i] *= c.left;
        }
        for (size_t at = 0; at < 16000; at += 1024) buffer.append(16000, 2, stereo.data() + at * 2, std::min<size_t>(1024, 16000 - at));
        const auto heard = buffer.drained();
        ASSERT_GT(heard.size(), 12000u);
        float peak = 0;
        for (size_t i = 8000; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
        EXPECT_NEAR(peak, 0.8, 0.05);
    }
}

TEST(StandaloneDictationAudio, RecordsTheDefaultSourceAndFailsWithoutAServer) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    {
        testsupport::PulseServer server;
        server.pactl({"set-default-source", "mic"});
        auto buffer = std::make_shared<DictationAudioBuffer>();
        std::atomic<float> peak{0};
        buffer->setOnLevel([&](float level) { peak = std::max(peak.load(), level); });
        StandaloneDictationAudio source;
        source.start(buffer);
        for (int i = 0; i < 1000 && buffer->drained().size() < 8000; ++i) std::this_thread::sleep_for(20ms);
        source.stop();
        source.stop();
        EXPECT_GE(buffer->drained().size(), 8000u);
        EXPECT_GT(peak.load(), 0.05f);
    }
    // No server to talk to.
    const char* previous = getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    StandaloneDictationAudio source;
    EXPECT_THROW(source.start(std::make_shared<DictationAudioBuffer>()), StandaloneDictationAudio::NoInput);
    if (previous)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

// A microphone whose second channel is its first turned over: the sound
// server's own average of the two is silence.
TEST(StandaloneDictationAudio, HearsATwoChannelMicrophoneWiredInOppositePhase) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    testsupport::TempDir dir;
    testsupport::TwoChannelMic mic(server, "wired", dir.path(), 440, 0.5f, -0.5f);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mic.playing(); }));
    auto buffer = std::make_shared<DictationAudioBuffer>();
    StandaloneDictationAudio source;
    source.start(buffer);
    // Half a second of the tone, past the player's first moments.
    ASSERT_TRUE(testsupport::waitUntil([&] { return buffer->drained().size() >= 16000; }));
    source.stop();
    const auto heard = buffer->drained();
    float peak = 0;
    for (size_t i = 8000; i < heard.size(); ++i) peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_GT(peak, 0.4f);
}

}  // namespace
