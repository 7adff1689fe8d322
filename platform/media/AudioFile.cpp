#include "platform/media/AudioFile.h"

#include "platform/media/FfmpegCodecs.h"
#include "platform/media/MediaInfo.h"
#include "platform/media/SndfileCalls.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

class SndAudioFile final : public AudioFile {
public:
    SndAudioFile(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    ~SndAudioFile() override { sndfile().close(file_); }

    double sampleRate() const override { return info_.samplerate; }
    int channels() const override { return info_.channels; }
    int64_t frames() const override { return info_.frames; }
    bool lengthIsDeclared() const override { return true; }
    int64_t position() const override { return position_; }

    int64_t read(float* interleaved, int64_t count) override {
        if (count <= 0) return 0;
        sf_count_t got = sndfile().readfFloat(file_, interleaved, count);
        if (got < 0 || (got == 0 && position_ < info_.frames && sndfile().error(file_) != SF_ERR_NO_ERROR))
            throw MediaError(std::string("reading audio failed: ") + sndfile().strerror(file_));
        position_ += got;
        return got;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    int64_t position_ = 0;
};

}  // namespace

MediaInfo inspectMedia(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (!fs::exists(path, ec)) throw MediaError("no such file");
        throw MediaError("not a regular file");
    }
    return FfmpegCodecs::shared().inspect(path);
}

std::unique_ptr<AudioFile> AudioFile::open(const fs::path& path, Stream stream) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (!fs::exists(path, ec)) throw MediaError("no such file");
        throw MediaError("not a regular file");
    }
    SF_INFO info{};
    if (SNDFILE* file = sndfile().open(path.c_str(), SFM_READ, &info)) {
        // MPEG audio through libsndfile declares estimated lengths; FFmpeg
        // reads it just as well, so only PCM-like formats stay here.
        int major = info.format & SF_FORMAT_TYPEMASK;
        if (major != SF_FORMAT_MPEG && info.channels > 0 && info.samplerate > 0) {
            sndfile().command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            return std::make_unique<SndAudioFile>(file, info);
        }
        sndfile().close(file);
    }
    // A missing codec library is its own error, not a damaged file.
    const FfmpegCodecs& codecs = FfmpegCodecs::shared();
    try {
        return codecs.openFile(path, stream);
    } catch (const MediaError& e) {
        throw MediaError(std::string("unsupported or damaged audio file (") + e.what() + ")");
    }
}

}  // namespace platform
