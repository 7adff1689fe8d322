#pragma once
// An audio file open for reading, decoded to interleaved 32-bit float frames.
// WAV, CAF and the other formats libsndfile knows are read through it (exact
// frame counts); everything else (M4A, MP3, video containers) through FFmpeg.
//
// A file is opened once, beneath the folder that holds it (see OpenFolder:
// never through a link out of that folder, never waiting on a pipe, only a
// regular file), and both libraries read that open file: neither opens
// anything by name.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/fs/OpenFolder.h"
#include "platform/media/MediaError.h"

namespace platform {

class AudioFile {
public:
    // Which audio stream of a file with several: the one FFmpeg ranks best,
    // or the first in the container's order.
    enum class Stream { best, first };

    // Opens the file `path` names beneath its folder (the folder as the path
    // gives it). Throws MediaError when the file can't be opened ("no such
    // file", or why something else is there) or holds no audio.
    static std::unique_ptr<AudioFile> open(const std::filesystem::path& path, Stream stream = Stream::best);
    // The same for a file already open (through OpenFolder), named `name`
    // (a hint to what it holds). The file stays the caller's; what is
    // returned reads it through a descriptor of its own.
    static std::unique_ptr<AudioFile> open(const OpenFile& file, const std::filesystem::path& name,
                                           Stream stream = Stream::best);
    virtual ~AudioFile() = default;

    virtual double sampleRate() const = 0;
    virtual int channels() const = 0;
    // Length in frames. Exact for PCM files; for compressed files what the
    // container declares (0 when it declares nothing).
    virtual int64_t frames() const = 0;
    // True when `frames()` is the length the file itself declares for this
    // stream and the audio holds exactly that much (a PCM file, an MPEG-4
    // track), so audio that ends well before it was cut off. False where
    // the length may be a guess or the whole container's (an MP3's from its
    // bit rate, a Matroska file's from its longest stream).
    virtual bool lengthIsDeclared() const { return false; }
    // Frames delivered so far.
    virtual int64_t position() const = 0;
    // Reads up to `count` frames into `interleaved` (room for count x channels
    // floats). Returns the frames read; 0 at the end. Throws MediaError.
    virtual int64_t read(float* interleaved, int64_t count) = 0;
    // Makes the next read start at frame `frame` (0 to frames()); `position`
    // is then `frame`. A compressed file starts within a packet of it where
    // the container does not say where its packets begin. Throws MediaError.
    virtual void seek(int64_t frame) = 0;
};

}  // namespace platform
