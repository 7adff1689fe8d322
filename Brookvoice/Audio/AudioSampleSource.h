#pragma once
// Windows of samples pulled out of a long signal: from memory, or from a raw
// file of one-channel 32-bit floats mapped into memory, so an hour of audio
// need not live in an array.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/fs/ReadOnlyMapping.h"

namespace brookvoice {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` (a negative offset counts as
    // 0) into `destination`; samples past the end are not written.
    virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
    int64_t sampleCount() const override { return static_cast<int64_t>(samples.size()); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;
    std::vector<float> samples;
};

// Samples owned by the caller, who keeps them alive and unchanged while the
// source is in use: windows are read straight from them, nothing is copied
// up front.
class AudioSampleView final : public AudioSampleSource {
public:
    AudioSampleView(const float* samples, int64_t count) : samples_(samples), count_(count > 0 ? count : 0) {}
    int64_t sampleCount() const override { return count_; }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;

private:
    const float* samples_;
    int64_t count_;
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    // Maps the whole file read-only. Throws AudioSourceError.
    explicit DiskBackedAudioSampleSource(const std::filesystem::path& fileURL);

    int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;
    const std::filesystem::path& fileURL() const { return fileURL_; }
    static constexpr int64_t floatStride = 4;

    // Deletes the file; a failure is ignored. Copies share the mapping, which
    // goes away with the last of them.
    void cleanup() const;

private:
    std::shared_ptr<const platform::ReadOnlyMapping> mapping_;
    std::filesystem::path fileURL_;
    int64_t sampleCount_ = 0;
};

class AudioSourceError : public std::runtime_error {
public:
    static AudioSourceError processingFailed(const std::string& message) { return AudioSourceError(message); }
    static AudioSourceError failedToAllocateBuffer(const std::string& label, int64_t requestedFrames);
    const std::string& message() const { return message_; }

private:
    explicit AudioSourceError(const std::string& message)
        : std::runtime_error("Processing failed: " + message), message_(message) {}
    std::string message_;
};

enum class AudioSource { microphone, system };

class AudioSourceFactory {
public:
    AudioSourceFactory() : logger_("AudioSourceFactory") {}

    struct Made {
        DiskBackedAudioSampleSource source;
        double loadDuration;
    };

    // Decodes `url` as it streams, converts it to one channel at the target
    // rate and appends it to "brookvoice-streaming-<UUID>.raw" in the private
    // temporary folder, then maps that file. The caller calls cleanup().
    // Throws AudioSourceError.
    Made makeDiskBackedSource(const std::filesystem::path& url, int64_t targetSampleRate) const;

private:
    AppLogger logger_;
};

}  // namespace brookvoice
