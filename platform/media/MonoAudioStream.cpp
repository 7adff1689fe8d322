/*
 * Pulls audio out of a file one block at a time, brings it down to a single channel and converts
 * its rate. read() serves callers from pending_, and when that runs dry fill() decodes the next
 * block into it. At the file's end the resampler is flushed once, and a given exact length then
 * cuts or pads the result.
 */
#include "platform/media/MonoAudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {
// Frames at the output rate: the largest shortfall that read() still fills with silence.
constexpr int64_t kTailSlack = 32;
}

MonoAudioStream::MonoAudioStream(std::unique_ptr<AudioFile> file, double outputRate, int channel,
                                 std::optional<int64_t> exactFrames, int64_t blockFrames)
    : file_(std::move(file)), outputRate_(outputRate), channel_(channel), exactFrames_(exactFrames),
      blockFrames_(std::max<int64_t>(blockFrames, 1)) {
    if (channel_ != averageChannels && (channel_ < 0 || channel_ >= file_->channels()))
        throw MediaError("audio has no channel " + std::to_string(channel_));
    resampler_ = std::make_unique<Resampler>(file_->sampleRate(), outputRate);
    interleaved_.resize(static_cast<size_t>(blockFrames_) * file_->channels());
    mono_.resize(static_cast<size_t>(blockFrames_));
    if (channel_ == averageChannels) mixer_.emplace(file_->channels(), file_->sampleRate());
}

MonoAudioStream::~MonoAudioStream() = default;

// For example, 1000 frames at 44100 Hz are 362.8 at 16000 Hz, so 363.
int64_t MonoAudioStream::expectedFrames() const {
    return std::llround(static_cast<double>(file_->frames()) * outputRate_ / file_->sampleRate());
}

// True means "look again", not that samples were added; false comes only after the flush.
bool MonoAudioStream::fill() {
    // Compacts what was read, then decodes and converts one more block.
    if (pendingOffset_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_));
        pendingOffset_ = 0;
    }
    if (fileEnded_) return false;
    const int channels = file_->channels();
    int64_t got = file_->read(interleaved_.data(), blockFrames_);
    // Still true, so that read() delivers the flushed tail before it sees the end.
    if (got <= 0) {
        fileEnded_ = true;
        resampler_->flush(pending_);
        return true;
    }
    if (channels == 1) {
        resampler_->process(interleaved_.data(), got, pending_);
        return true;
    }
    if (channel_ == averageChannels) {
        mixer_->mixInterleaved(interleaved_.data(), got, mono_.data());
    } else {
        // With two channels and channel_ 1, frame 2 comes from index 5.
        for (int64_t i = 0; i < got; ++i) mono_[i] = interleaved_[i * channels + channel_];
    }
    resampler_->process(mono_.data(), got, pending_);
    return true;
}

int64_t MonoAudioStream::read(float* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (exactFrames_ && delivered_ + done >= *exactFrames_) break;
        if (pendingOffset_ == pending_.size()) {
            if (!fill()) {
                ended_ = true;
                break;
            }
            // The resampler may have kept the whole block back, so pending_ is tested again.
            continue;
        }
        int64_t take = std::min<int64_t>(static_cast<int64_t>(pending_.size() - pendingOffset_), count - done);
        // With 1000 exact frames, 900 delivered and 60 done, at most 40 more are taken.
        if (exactFrames_) take = std::min(take, *exactFrames_ - delivered_ - done);
        std::memcpy(out + done, pending_.data() + pendingOffset_, static_cast<size_t>(take) * sizeof(float));
        pendingOffset_ += static_cast<size_t>(take);
        done += take;
    }
    // Missing 10 frames are padded; missing 33 are not, and the caller gets a short count.
    if (exactFrames_ && done < count && fileEnded_ && pendingOffset_ == pending_.size() &&
        *exactFrames_ - delivered_ - done <= kTailSlack) {
        // The resampler's tail can fall a frame or two short of the rounded
        // length; a larger shortfall is a short file and stays visible.
        int64_t pad = std::min(count - done, *exactFrames_ - delivered_ - done);
        std::fill(out + done, out + done + pad, 0.0f);
        done += pad;
    }
    if (exactFrames_ && delivered_ + done >= *exactFrames_) ended_ = true;
    delivered_ += done;
    return done;
}

}  // namespace platform
