/*
 * Opens audio by trying libsndfile first and handing over to FFmpeg what that can't read or what
 * turns out to be MPEG audio. The overloads that take a path open the file and pass it to those
 * that take an open file, so both routes share the same checks and errors. Failures along the way
 * are thrown as MediaError.
 */
#include "platform/media/AudioFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <string>

#include "platform/media/FfmpegCodecs.h"
#include "platform/media/MediaInfo.h"
#include "platform/media/SndfileCalls.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Owns the SNDFILE from construction and closes it when destroyed. The position counts frames, not
// samples, and moves only after a read or seek has succeeded.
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
        // Zero frames before the declared end is an error only if the library reports one. With
        // 1000 frames declared, a read of 0 at 1000 is the plain end; at 400 it throws if an error
        // is set and otherwise returns 0.
        if (got < 0 || (got == 0 && position_ < info_.frames && sndfile().error(file_) != SF_ERR_NO_ERROR))
            throw MediaError(std::string("reading audio failed: ") + sndfile().strerror(file_));
        position_ += got;
        return got;
    }

    void seek(int64_t frame) override {
        // A frame outside the file is moved to the nearest end: -5 becomes 0, and one past the
        // length becomes the length.
        frame = std::clamp<int64_t>(frame, 0, info_.frames);
        if (sndfile().seek(file_, frame, SEEK_SET) < 0)
            throw MediaError(std::string("seeking in the audio failed: ") + sndfile().strerror(file_));
        position_ = frame;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    int64_t position_ = 0;
};

// The regular file `path` names, opened beneath its folder; throws MediaError.
OpenFile openAudio(const fs::path& path) {
    OpenFile file = openBeneath(path.parent_path(), path.filename().string(), SIZE_MAX);
    if (!file) throw MediaError(file.errorNumber() == ENOENT ? std::string("no such file") : file.reason());
    return file;
}

// The descriptor of `file`, or why there is none.
int descriptorOf(const OpenFile& file) {
    // A file that failed without giving a reason is reported as missing, so the message is never
    // empty.
    if (!file) throw MediaError(file.errorNumber() == ENOENT || file.reason().empty() ? std::string("no such file") : file.reason());
    return file.fd();
}

}  // namespace

MediaInfo inspectMedia(const OpenFile& file, const fs::path& name) {
    return FfmpegCodecs::shared().inspect(descriptorOf(file), name.filename().string());
}

MediaInfo inspectMedia(const fs::path& path) { return inspectMedia(openAudio(path), path); }

// The temporary OpenFile lasts until the inner call returns; the reader outlives it because it
// holds a descriptor of its own.
std::unique_ptr<AudioFile> AudioFile::open(const fs::path& path, Stream stream) { return open(openAudio(path), path, stream); }

std::unique_ptr<AudioFile> AudioFile::open(const OpenFile& opened, const fs::path& name, Stream stream) {
    const SndfileCalls& calls = sndfile();
    const int fd = descriptorOf(opened);
    SF_INFO info{};
    if (SNDFILE* file = calls.openDuplicate(fd, SFM_READ, &info)) {
        // MPEG audio through libsndfile declares estimated lengths; FFmpeg
        // reads it just as well, so only PCM-like formats stay here.
        int major = info.format & SF_FORMAT_TYPEMASK;
        if (major != SF_FORMAT_MPEG && info.channels > 0 && info.samplerate > 0) {
            // Integer samples come out scaled to full scale 1.0, so a 16-bit 16384 reads as 0.5.
            calls.command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            return std::make_unique<SndAudioFile>(file, info);
        }
        calls.close(file);
    }
    // A missing codec library is its own error, not a damaged file.
    const FfmpegCodecs& codecs = FfmpegCodecs::shared();
    // FFmpeg reads through a descriptor of its own, which it closes.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw MediaError(std::string("can't read the file: ") + std::strerror(errno));
    try {
        // On failure openFile has already closed the descriptor it took over, so the catch only
        // rewords the error.
        return codecs.openFile(own, name.filename().string(), stream);
    } catch (const MediaError& e) {
        throw MediaError(std::string("unsupported or damaged audio file (") + e.what() + ")");
    }
}

}  // namespace platform
