/*
 * Cuts a stream of samples into chunks on a time line. The first writeIndex_ samples of buffer_
 * are valid and bufferStartTime_ is the time of the first, so dropping samples from the front
 * moves both together. A write goes through store, which aligns and appends the block under the
 * lock, then through deliver, which takes chunks one by one and runs the callback with the lock
 * released. Methods ending in Locked expect their caller to hold queue_ exclusively and must not
 * lock it again.
 */
#include "Brookvoice/Audio/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/dispatch/DetachedWork.h"

namespace brookvoice {

namespace {
int64_t roundHalfAway(double value) { return static_cast<int64_t>(std::llround(value)); }
}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(sampleRate, false) {
    chunkSize_ = roundHalfAway(chunkDuration_ * sampleRate_);
    skipSize_ = roundHalfAway(chunkSkip_ * sampleRate_);
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    // A skip longer than a chunk would make the overlap negative, and both startSilent and the
    // trimming in takeChunkLocked count on it being zero or more.
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    const int64_t capacity = roundHalfAway(sampleRate_ * bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_));
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<size_t>(capacity), 0.0f);
    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // One overlap of zeros is already in place, so a single skip of audio completes the first
        // chunk: for chunk 16000 and skip 4000, 12000 zeros and 4000 samples. The start time moves
        // back by the same overlap, which keeps the audio itself at streamStartTime.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        // Chunks grow by one skip up to full length: 4000, 8000, 12000, 16000.
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

int64_t AudioStream::writeIndex() const {
    std::shared_lock lock(queue_);
    return writeIndex_;
}

double AudioStream::bufferStartTime() const {
    std::shared_lock lock(queue_);
    return bufferStartTime_;
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(queue_);
    // Shared ownership keeps the old callback alive for a delivery that is still running it.
    callback_ = std::make_shared<const Callback>(std::move(callback));
}

void AudioStream::bindAsync(Callback callback) {
    auto shared = std::make_shared<const Callback>(std::move(callback));
    bind([shared](const std::vector<float>& chunk, double start) {
        // The chunk is copied because the delivered one is gone once deliver moves on. The
        // callback object is shared, so it may run on several threads at once.
        platform::DetachedWork::start([shared, chunk, start] {
            try {
                (*shared)(chunk, start);
            } catch (...) {
                // A detached delivery has nobody to report to.
            }
        });
    });
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_.reset();
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    store(samples, atTime);
    deliver();
}

void AudioStream::write(const PCMBuffer& buffer, std::optional<double> atTime) {
    std::vector<float> converted = converter_.resampleBuffer(buffer);
    write(std::span<const float>(converted), atTime);
}

void AudioStream::store(std::span<const float> samples, std::optional<double> atTime) {
    std::unique_lock lock(queue_);
    const int64_t n = static_cast<int64_t>(samples.size());
    if (atTime) {
        const int64_t expected = roundHalfAway(sampleRate_ * *atTime);
        // Where the block would end if simply appended. From time 0 at 16000 Hz with 8000 samples
        // held, a block of 1600 would end at 9600. Stamped 0.7 s (11200), it gets 1600 zeros
        // before it; stamped 0.5 s (8000), it overwrites the last 1600 samples.
        const int64_t actual = roundHalfAway(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
        const int64_t gap = expected - actual;
        if (gap >= 1) {
            appendZerosLocked(gap, n);
        } else if (gap < 0) {
            writeIndex_ += gap;
            // The block begins before the buffer does: 500 held and a gap of -800 leave -300, so
            // the start time moves back by 300 samples and all that was held is discarded.
            if (writeIndex_ < 0) {
                bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                writeIndex_ = 0;
            }
        }
    }
    appendLocked(samples);
}

void AudioStream::deliver() {
    while (true) {
        std::shared_ptr<const Callback> callback;
        {
            std::shared_lock lock(queue_);
            // Fetched anew for each chunk, so a callback that unbinds or replaces itself takes
            // effect at the next one.
            callback = callback_;
        }
        if (!callback) return;
        auto chunk = readChunkIfAvailable();
        if (!chunk) return;
        (*callback)(chunk->chunk, chunk->chunkStartTime);
    }
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    return takeChunkLocked();
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk result;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        result.chunkStartTime = bufferStartTime_;
    } else {
        const int64_t start = writeIndex_ - temporaryChunkSize_;
        result.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
    }
    // After a full chunk, with 20000 held, chunk 16000 and skip 4000, fixed skip drops 4000, while
    // most recent drops 8000 to keep just the 12000 of overlap. During ramp-up nothing is dropped;
    // the next chunk is longer instead.
    if (temporaryChunkSize_ == chunkSize_) {
        if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip)
            forgetLocked(skipSize_);
        else
            forgetLocked(writeIndex_ - (chunkSize_ - skipSize_));
    } else {
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return result;
}

void AudioStream::forgetLocked(int64_t count) {
    // The count may exceed what is held. Nothing is moved then, and writeIndex_ goes negative by
    // the number of coming samples to leave out.
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// Makes room and returns how many of the offered samples, counted from their end, to store at
// writeIndex_. If the end would pass cap, the oldest go until it lies at target. With both at
// 20000, 18000 held and 5000 offered, 3000 are dropped; with 2000 held and 30000 offered, the
// index falls to -10000 and the newest 20000 are stored from 0.
int64_t AudioStream::reserveLocked(int64_t offered, int64_t cap, int64_t target) {
    const int64_t end = writeIndex_ + offered;
    int64_t compared = end;
    if (end > cap) {
        forgetLocked(end - target);
        compared = target;
    }
    // No offered sample survives, as when the block after a run of zeros fills the buffer alone.
    // An index below zero stays, so appendLocked trims that block's front as well.
    if (compared < 1) {
        writeIndex_ = compared;
        return 0;
    }
    if (writeIndex_ < 0) {
        const int64_t stored = offered + writeIndex_;
        writeIndex_ = 0;
        return stored;
    }
    return offered;
}

void AudioStream::appendLocked(std::span<const float> samples) {
    const int64_t n = static_cast<int64_t>(samples.size());
    const int64_t capacity = static_cast<int64_t>(buffer_.size());
    // On overflow, fixed skip keeps all that fits; most recent cuts back to the one chunk it would
    // hand out next.
    const int64_t target =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? capacity : temporaryChunkSize_;
    const int64_t stored = reserveLocked(n, capacity, target);
    if (stored <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (n - stored), static_cast<size_t>(stored) * sizeof(float));
    writeIndex_ += stored;
}

void AudioStream::appendZerosLocked(int64_t zeros, int64_t following) {
    const int64_t capacity = static_cast<int64_t>(buffer_.size());
    const int64_t target =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? capacity : temporaryChunkSize_;
    // Both limits set aside room for the block that follows, so even a very long gap adds no more
    // zeros than fit before it.
    const int64_t stored = reserveLocked(zeros, capacity - following, target - following);
    if (stored <= 0) return;
    std::fill(buffer_.begin() + writeIndex_, buffer_.begin() + writeIndex_ + stored, 0.0f);
    writeIndex_ += stored;
}

}  // namespace brookvoice
