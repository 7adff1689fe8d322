#include "platform/media/AudioFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs/OpenFolder.h"
#include "platform/media/FfmpegCodecs.h"
#include "platform/media/SndfileCalls.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

class SndWriter final : public AudioFileWriter {
public:
    // Writes through `fd`, which it takes over.
    SndWriter(int fd, const std::string& name, int format, double rate, int channels) : fd_(fd), channels_(channels) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = channels;
        info.format = format;
        file_ = sndfile().openDuplicate(fd, SFM_WRITE, &info);
        if (!file_) {
            ::close(fd_);
            throw MediaError("can't create " + name + ": " + sndfile().strerror(nullptr));
        }
        // Out-of-range floats are clipped, never wrapped round.
        sndfile().command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~SndWriter() override {
        if (file_) sndfile().close(file_);
        if (fd_ >= 0) ::close(fd_);
    }
    void write(const float* interleaved, int64_t frames) override {
        if (!file_) throw MediaError("the file is closed");
        if (frames <= 0) return;
        if (sndfile().writefFloat(file_, interleaved, frames) != frames)
            throw MediaError(std::string("writing audio failed: ") + sndfile().strerror(file_));
    }
    void close() override {
        if (!file_) return;
        sndfile().writeSync(file_);
        int rc = sndfile().close(file_);
        file_ = nullptr;
        const int closed = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
        if (rc != 0) throw MediaError(std::string("finishing the audio file failed: ") + sndfile().errorNumber(rc));
        if (closed != 0) throw MediaError(std::string("finishing the audio file failed: ") + std::strerror(closed));
    }

private:
    int fd_;
    SNDFILE* file_ = nullptr;
    int channels_;
};

std::unique_ptr<AudioFileWriter> writerFor(int fd, const std::string& name, AudioFileWriter::Format format,
                                           double sampleRate, int channels, int64_t bitRate) {
    using Format = AudioFileWriter::Format;
    switch (format) {
    case Format::caf16:
        return std::make_unique<SndWriter>(fd, name, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, sampleRate, channels);
    case Format::wav16:
        return std::make_unique<SndWriter>(fd, name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, channels);
    case Format::aac:
        return FfmpegCodecs::shared().createAacWriter(fd, name, sampleRate, channels, bitRate);
    }
    ::close(fd);
    throw MediaError("unknown format");
}

}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const fs::path& path, Format format, double sampleRate,
                                                         int channels, int64_t bitRate) {
    const std::string name = path.filename().string();
    if (channels < 1 || channels > 64 || !(sampleRate >= 1) || sampleRate > 1e6)
        throw MediaError("unsupported audio format for " + name);
    // The libraries are there before anything is created for them.
    if (format == Format::aac)
        FfmpegCodecs::shared();
    else
        sndfile();
    // The audio is the user's own: a new file is made private (a file that
    // exists keeps its mode, and is emptied). It is made beneath its folder
    // and handed to the encoder open, so nothing is written through a link
    // or into a pipe put under its name.
    const OpenFolder folder(path.parent_path());
    OpenFile file = folder.openForWriting(name, OpenFolder::Write::createNew);
    const bool made = bool(file);
    if (!made && file.errorNumber() == EEXIST) file = folder.openForWriting(name, OpenFolder::Write::truncate);
    if (!file) throw MediaError("can't create " + name + ": " + file.reason());
    try {
        return writerFor(file.release(), name, format, sampleRate, channels, bitRate);
    } catch (...) {
        if (made) folder.remove(name);
        throw;
    }
}

}  // namespace platform
