#pragma once
// Writes audio files from interleaved 32-bit float frames: 16-bit PCM CAF or
// WAV (libsndfile, samples beyond full scale are clipped) or AAC in an MPEG-4
// container (FFmpeg's encoder; the container follows the file's extension).
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/media/MediaError.h"

namespace platform {

class AudioFileWriter {
public:
    enum class Format { caf16, wav16, aac };

    // `bitRate` 0 leaves the encoder's default. Throws MediaError.
    static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, Format format,
                                                   double sampleRate, int channels, int64_t bitRate = 0);
    virtual ~AudioFileWriter() = default;

    // Appends `frames` frames of `channels` interleaved samples. Throws MediaError.
    virtual void write(const float* interleaved, int64_t frames) = 0;
    // Finishes the file (encoder tail, container index). Throws MediaError.
    // Destroying an unclosed writer closes it and ignores failures.
    virtual void close() = 0;
};

}  // namespace platform
