#pragma once
// The boundary between the media layer and FFmpeg. Everything that includes
// or links FFmpeg is in a shared library of its own (libscribwell-ffmpeg.so,
// built from native/), which the layer loads the first time a file needs
// FFmpeg (an M4A, MP3 or video file, AAC writing, a rate conversion), so
// nothing else in the process pays for FFmpeg's libraries at start.
// Failures cross the boundary as MediaError.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MediaInfo.h"

namespace platform {

// One channel of 32-bit float samples converted between two rates.
class RateConverter {
public:
    virtual ~RateConverter() = default;
    // Room needed for the output of `count` more input samples.
    virtual int outputCapacity(int count) = 0;
    // Converts `count` samples (`input` null: flushes the filter) into at
    // most `capacity` samples at `output`; returns how many were written.
    // Throws MediaError.
    virtual int convert(float* output, int capacity, const float* input, int count) = 0;
};

class FfmpegCodecs {
public:
    static constexpr int interfaceVersion = 5;
    static constexpr const char* libraryFileName = "libscribwell-ffmpeg.so";
    static constexpr const char* entryName = "scribwell_ffmpeg_codecs";

    virtual ~FfmpegCodecs() = default;
    // Files cross the boundary as descriptors, opened by the layer through
    // the folder that holds them, so FFmpeg opens nothing by name itself;
    // `name` is the file's name, a hint to what it holds.

    // A file FFmpeg can decode, read through `fd` (taken over: closed with
    // the file, or on failure), reading the chosen audio stream. Throws MediaError.
    virtual std::unique_ptr<AudioFile> openFile(int fd, const std::string& name, AudioFile::Stream stream) const = 0;
    // What the container of the file open as `fd` declares; `fd` stays the
    // caller's and its position is left alone. Throws MediaError.
    virtual MediaInfo inspect(int fd, const std::string& name) const = 0;
    // AAC in the container `name`'s extension names, written through `fd`
    // (an empty file, taken over as openFile's is). Throws MediaError.
    virtual std::unique_ptr<AudioFileWriter> createAacWriter(int fd, const std::string& name, double sampleRate,
                                                             int channels, int64_t bitRate) const = 0;
    // Whole-number rates, already checked. Throws MediaError.
    virtual std::unique_ptr<RateConverter> createRateConverter(int inputRate, int outputRate) const = 0;
    virtual std::string errorText(int code) const = 0;
    // Silences FFmpeg's own log output.
    virtual void quietLogs() const = 0;

    // The library's codecs, loaded on first use. Throws MediaError when the
    // library is missing or unusable.
    static const FfmpegCodecs& shared();
};

using FfmpegCodecsEntry = const FfmpegCodecs* (*)(int interfaceVersion);

}  // namespace platform
