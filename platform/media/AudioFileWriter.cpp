#include "platform/media/AudioFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FileModes.h"
#include "platform/media/FfmpegCodecs.h"
#include "platform/media/SndfileCalls.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

class SndWriter final : public AudioFileWriter {
public:
    SndWriter(const fs::path& path, int format, double rate, int channels) : channels_(channels) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = channels;
        info.format = format;
        file_ = sndfile().open(path.c_str(), SFM_WRITE, &info);
        if (!file_) throw MediaError(std::string("can't create ") + path.filename().string() + ": " + sndfile().strerror(nullptr));
        // Out-of-range floats are clipped, never wrapped round.
        sndfile().command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~SndWriter() override {
        if (file_) sndfile().close(file_);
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
        if (rc != 0) throw MediaError(std::string("finishing the audio file failed: ") + sndfile().errorNumber(rc));
    }

private:
    SNDFILE* file_ = nullptr;
    int channels_;
};

std::unique_ptr<AudioFileWriter> writerFor(const fs::path& path, AudioFileWriter::Format format, double sampleRate, int channels,
                                           int64_t bitRate) {
    using Format = AudioFileWriter::Format;
    switch (format) {
    case Format::caf16:
        return std::make_unique<SndWriter>(path, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, sampleRate, channels);
    case Format::wav16:
        return std::make_unique<SndWriter>(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, channels);
    case Format::aac:
        return FfmpegCodecs::shared().createAacWriter(path, sampleRate, channels, bitRate);
    }
    throw MediaError("unknown format");
}

}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const fs::path& path, Format format, double sampleRate,
                                                         int channels, int64_t bitRate) {
    if (channels < 1 || channels > 64 || !(sampleRate >= 1) || sampleRate > 1e6)
        throw MediaError("unsupported audio format for " + path.filename().string());
    // The audio is the user's own: a new file is made private before the
    // encoder opens it (a file that exists keeps its mode).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFileMode);
    if (fd < 0 && errno != EEXIST) throw MediaError("can't create " + path.filename().string() + ": " + std::strerror(errno));
    const bool made = fd >= 0;
    if (made) ::close(fd);
    try {
        return writerFor(path, format, sampleRate, channels, bitRate);
    } catch (...) {
        if (made) ::unlink(path.c_str());
        throw;
    }
}

}  // namespace platform
