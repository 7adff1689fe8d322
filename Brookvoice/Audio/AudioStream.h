#pragma once
// A thread-safe chunker for live audio. Producers write blocks (optionally
// stamped with the stream time at which the block ends); the stream brings
// them to one channel at its rate, keeps them in a bounded buffer aligned to
// the stream's time line, and hands out fixed-length, possibly overlapping
// chunks with their start times, on request or through a bound callback.
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Brookvoice/Audio/AudioConverter.h"

namespace brookvoice {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::runtime_error {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind) : std::runtime_error(text(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    static const char* text(Kind kind) {
        switch (kind) {
        case Kind::bufferTooSmall: return "The audio stream's buffer is smaller than one chunk.";
        case Kind::invalidChunkSkip: return "The chunk skip must be at least one sample and at most one chunk.";
        case Kind::invalidChunkDuration: return "The chunk duration must be at least one sample.";
        }
        return "";
    }
    Kind kind_;
};

class AudioStream {
public:
    using Callback = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // Throws AudioStreamError.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
                AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    bool hasNewChunk() const;

    // Replaces any bound callback. A callback runs on the writing thread,
    // outside the stream's lock, so it may use the stream itself.
    void bind(Callback callback);
    // Any growable collection of floats.
    template <class Collection>
    void bind(std::function<void(const Collection&, double)> callback) {
        bind([callback = std::move(callback)](const std::vector<float>& chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        });
    }
    // Each chunk runs the callback on a thread of its own (no ordering between chunks).
    void bindAsync(Callback callback);
    void unbind();

    // Writes samples of one channel at the stream's rate. An empty block is
    // ignored. An error from a synchronous callback passes through (the
    // block is already stored).
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converts the buffer first (AudioConverterError before anything is stored).
    void write(const PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();

    template <class Fn>
    auto withChunkIfAvailable(Fn&& fn) -> std::optional<decltype(fn(std::vector<float>{}, 0.0))> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return fn(std::move(chunk->chunk), chunk->chunkStartTime);
    }

    // Test and diagnostics view of the write position and time line.
    int64_t writeIndex() const;
    double bufferStartTime() const;

private:
    void store(std::span<const float> samples, std::optional<double> atTime);
    void deliver();
    std::optional<Chunk> takeChunkLocked();
    void forgetLocked(int64_t count);
    int64_t reserveLocked(int64_t offered, int64_t cap, int64_t target);
    void appendLocked(std::span<const float> samples);
    void appendZerosLocked(int64_t zeros, int64_t following);

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    int64_t chunkSize_ = 0;
    int64_t skipSize_ = 0;
    const AudioStreamChunkingStrategy chunkingStrategy_;
    int64_t writeIndex_ = 0;
    std::shared_ptr<const Callback> callback_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
};

}  // namespace brookvoice
