/*
 * Exercises a stream that takes sample blocks of any size and hands them on as chunks with a start
 * time, either through a bound callback or when the reader polls. The callback runs inside write,
 * so the tests check what it recorded straight after writing. Input is largely a counting ramp, so
 * a sample's value tells its place in the input. Durations are in seconds and indexes in samples
 * at 16 kHz: a skip of 0.25 s is 4000 samples.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "Brookvoice/Audio/AudioStream.h"

using namespace brookvoice;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {
// Floats hold whole numbers exactly up to 2^24, so ramp values can be compared with plain
// equality.
std::vector<float> ramp(int64_t n, float from = 1) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}
}  // namespace

TEST(AudioStream, FullChunksBackToBackWithoutOverlap) {
    AudioStream stream(1.0);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    std::vector<std::pair<size_t, double>> delivered;
    stream.bind([&](const std::vector<float>& chunk, double start) { delivered.push_back({chunk.size(), start}); });
    stream.write(ramp(15999));
    EXPECT_TRUE(delivered.empty());
    stream.write(ramp(1));
    stream.write(ramp(16000));
    ASSERT_EQ(delivered.size(), 2u);
    // The second chunk begins after 16000 samples, hence at 16000 / 16000 = 1.0 s.
    EXPECT_EQ(delivered[1], std::make_pair(size_t(16000), 1.0));
    stream.unbind();
    stream.write(ramp(16000));
    EXPECT_EQ(delivered.size(), 2u);
    // With no callback bound, the third chunk stays in the buffer for a polling reader.
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, StartSilentPrefixesTheOverlapWithZeros) {
    AudioStream stream(1.0, 0.25, 10.0, Chunking::useFixedSkip, Startup::startSilent);
    // The overlap is 1.0 - 0.25 = 0.75 s, so 12000 zeros are in place and 4000 real samples
    // complete the first chunk.
    EXPECT_EQ(stream.writeIndex(), 12000);
    stream.write(ramp(3999));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(ramp(1, 4000));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    // The zeros count as time before the stream's start: 10.0 - 0.75 = 9.25.
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 9.25);
    EXPECT_EQ(first->chunk[11999], 0.0f);
    EXPECT_EQ(first->chunk[12000], 1.0f);
    EXPECT_EQ(first->chunk[15999], 4000.0f);
    stream.write(ramp(4000));
    EXPECT_DOUBLE_EQ(stream.readChunkIfAvailable()->chunkStartTime, 9.5);
}

TEST(AudioStream, RampUpGrowsTheFirstChunks) {
    AudioStream stream(1.0, 0.25, 0, Chunking::useFixedSkip, Startup::rampUpChunkSize);
    std::vector<std::pair<size_t, double>> delivered;
    stream.bind([&](const std::vector<float>& chunk, double start) { delivered.push_back({chunk.size(), start}); });
    for (int i = 0; i < 6; ++i) stream.write(ramp(4000));
    ASSERT_EQ(delivered.size(), 6u);
    // The first four chunks grow by one skip and all start at 0; at full size the window slides by
    // 0.25 s instead.
    std::vector<std::pair<size_t, double>> expected = {{4000, 0}, {8000, 0}, {12000, 0}, {16000, 0}, {16000, 0.25}, {16000, 0.5}};
    EXPECT_EQ(delivered, expected);
}

TEST(AudioStream, MostRecentDropsWhatASlowReaderMissed) {
    // The capacity of 1.25 s is 20000 samples, half of what the single write below brings.
    AudioStream stream(1.0, 0.25, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 16000, 1.25);
    stream.write(ramp(40000));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.size(), 16000u);
    EXPECT_EQ(chunk->chunk.front(), 24001.0f);
    EXPECT_EQ(chunk->chunk.back(), 40000.0f);
    // 24000 samples precede the chunk: 24000 / 16000 = 1.5 s.
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 1.5);
}

TEST(AudioStream, TimeStampsInsertGapsAndReplaceOverlaps) {
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    // The time passed is that of the block's end: 1600 samples ending at 0.1 s begin at 0, so no
    // gap arises.
    stream.write(ramp(1600), 0.1);
    EXPECT_EQ(stream.writeIndex(), 1600);
    stream.write(ramp(1600, 5000), 0.21);  // 0.01 s late: 160 zeros first
    EXPECT_EQ(stream.writeIndex(), 3360);
    stream.write(ramp(1600, 9000), 0.21);  // same end time: replaces the block before
    EXPECT_EQ(stream.writeIndex(), 3360);
    // An empty block moves nothing, even with a time far ahead.
    stream.write(std::vector<float>{}, 5.0);
    EXPECT_EQ(stream.writeIndex(), 3360);
    stream.write(ramp(16000 - 3360, 20000));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk[1599], 1600.0f);
    EXPECT_EQ(chunk->chunk[1600], 0.0f);
    EXPECT_EQ(chunk->chunk[1759], 0.0f);
    EXPECT_EQ(chunk->chunk[1760], 9000.0f);
}

TEST(AudioStream, RejectsImpossibleGeometry) {
    struct Case { double duration; std::optional<double> skip; std::optional<double> capacity; AudioStreamError::Kind kind; };
    // At 16 kHz, 0.00003 s is 0.48 of a sample, too short for a chunk; the other cases skip more
    // than a chunk and buffer less than one.
    for (const auto& c : {Case{0.00003, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
                          Case{1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
                          Case{1.0, std::nullopt, 0.5, AudioStreamError::Kind::bufferTooSmall}}) {
        try {
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE();
        } catch (const AudioStreamError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}

TEST(AudioStream, ConvertsBuffersAndPassesCallbackErrors) {
    AudioStream stream(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    // 24000 frames at 48 kHz last 0.5 s, which is 8000 samples at 16 kHz and so exactly one chunk.
    PCMBuffer buffer{{48000, 1, false}, 24000, std::vector<float>(24000, 0.5f)};
    stream.bind([](const std::vector<float>&, double) { throw std::runtime_error("consumer failed"); });
    EXPECT_THROW(stream.write(buffer), std::runtime_error);
    EXPECT_NEAR(double(stream.writeIndex()), 0, 2);  // the one chunk was taken by the failing callback
}
