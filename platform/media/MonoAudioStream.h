#pragma once
// One channel of an audio file (or all of them mixed, see DownMix), resampled
// while it streams: the file is decoded and converted block by block, so
// memory does not grow with the file's length.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/AudioFile.h"
#include "platform/media/DownMix.h"
#include "platform/media/Resampler.h"

namespace platform {

class MonoAudioStream {
public:
    // Mixes every channel of a frame (DownMix).
    static constexpr int averageChannels = -1;

    // `channel` is a channel index or averageChannels. `exactFrames`, when
    // given, makes the stream deliver exactly that many frames: a resampler
    // tail that falls a few frames short is padded with zeros, extra frames
    // are dropped. Throws MediaError.
    MonoAudioStream(std::unique_ptr<AudioFile> file, double outputRate, int channel,
                    std::optional<int64_t> exactFrames = std::nullopt, int64_t blockFrames = 4096);
    ~MonoAudioStream();

    AudioFile& file() { return *file_; }
    double outputRate() const { return outputRate_; }
    // The file's length at the output rate, rounded half away from zero.
    int64_t expectedFrames() const;

    // Reads up to `count` frames; returns the count read, 0 once the stream
    // has ended. Throws MediaError when the file can't be read.
    int64_t read(float* out, int64_t count);
    bool ended() const { return ended_ && pending_.size() == pendingOffset_; }

private:
    bool fill();

    std::unique_ptr<AudioFile> file_;
    double outputRate_;
    int channel_;
    std::optional<int64_t> exactFrames_;
    int64_t blockFrames_;
    std::unique_ptr<Resampler> resampler_;
    // One for the whole file, so the mix goes on smoothly from block to block.
    std::optional<DownMix> mixer_;
    std::vector<float> interleaved_;
    std::vector<float> mono_;
    std::vector<float> pending_;
    size_t pendingOffset_ = 0;
    int64_t delivered_ = 0;
    bool fileEnded_ = false;
    bool ended_ = false;
};

}  // namespace platform
