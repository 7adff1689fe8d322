#include "platform/media/AudioFile.h"
#include "platform/media/MediaInfo.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

void quietFfmpegLogs() {
    // Failures reach callers as MediaError; FFmpeg's own chatter on standard
    // error would only repeat them.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

class SndAudioFile final : public AudioFile {
public:
    SndAudioFile(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    ~SndAudioFile() override { sf_close(file_); }

    double sampleRate() const override { return info_.samplerate; }
    int channels() const override { return info_.channels; }
    int64_t frames() const override { return info_.frames; }
    int64_t position() const override { return position_; }

    int64_t read(float* interleaved, int64_t count) override {
        if (count <= 0) return 0;
        sf_count_t got = sf_readf_float(file_, interleaved, count);
        if (got < 0 || (got == 0 && position_ < info_.frames && sf_error(file_) != SF_ERR_NO_ERROR))
            throw MediaError(std::string("reading audio failed: ") + sf_strerror(file_));
        position_ += got;
        return got;
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
    int64_t position_ = 0;
};

class FfmpegAudioFile final : public AudioFile {
public:
    FfmpegAudioFile(const fs::path& path, AudioFile::Stream choice) {
        int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (rc < 0) throw MediaError(ffmpegErrorText(rc));
        try {
            if ((rc = avformat_find_stream_info(format_, nullptr)) < 0) throw MediaError(ffmpegErrorText(rc));
            const AVCodec* codec = nullptr;
            if (choice == AudioFile::Stream::first) {
                for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i)
                    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                        stream_ = static_cast<int>(i);
                        codec = avcodec_find_decoder(format_->streams[i]->codecpar->codec_id);
                    }
            } else {
                stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
            }
            if (stream_ < 0 || !codec) throw MediaError("no audio stream");
            AVStream* st = format_->streams[stream_];
            codecContext_ = avcodec_alloc_context3(codec);
            if (!codecContext_) throw MediaError("out of memory");
            if ((rc = avcodec_parameters_to_context(codecContext_, st->codecpar)) < 0) throw MediaError(ffmpegErrorText(rc));
            if ((rc = avcodec_open2(codecContext_, codec, nullptr)) < 0) throw MediaError(ffmpegErrorText(rc));
            rate_ = codecContext_->sample_rate;
            channels_ = codecContext_->ch_layout.nb_channels;
            if (rate_ <= 0 || channels_ <= 0) throw MediaError("audio stream without rate or channels");
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                frames_ = av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
            else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
                frames_ = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate_});
            // MPEG-4 declares the true length; the decoder still returns the
            // encoder's padding of the last frame, which is cut off here.
            trimToDeclaredLength_ = frames_ > 0 && std::strstr(format_->iformat->name, "mp4") != nullptr;
            packet_ = av_packet_alloc();
            frame_ = av_frame_alloc();
            if (!packet_ || !frame_) throw MediaError("out of memory");
        } catch (...) {
            release();
            throw;
        }
    }
    ~FfmpegAudioFile() override { release(); }

    double sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    int64_t frames() const override { return frames_; }
    int64_t position() const override { return position_; }

    int64_t read(float* interleaved, int64_t count) override {
        if (trimToDeclaredLength_) count = std::min(count, std::max<int64_t>(frames_ - position_, 0));
        int64_t done = 0;
        while (done < count) {
            if (offset_ == pending_.size()) {
                pending_.clear();
                offset_ = 0;
                if (!decodeMore()) break;
                continue;
            }
            size_t available = (pending_.size() - offset_) / channels_;
            size_t take = std::min<size_t>(available, static_cast<size_t>(count - done));
            std::memcpy(interleaved + done * channels_, pending_.data() + offset_, take * channels_ * sizeof(float));
            offset_ += take * channels_;
            done += static_cast<int64_t>(take);
        }
        position_ += done;
        return done;
    }

private:
    // Decodes until at least one frame is pending; false at the end.
    bool decodeMore() {
        while (true) {
            int rc = avcodec_receive_frame(codecContext_, frame_);
            if (rc == 0) {
                append(frame_);
                av_frame_unref(frame_);
                if (!pending_.empty()) return true;
                continue;
            }
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) throw MediaError("decoding audio failed: " + ffmpegErrorText(rc));
            if (drained_) return false;
            rc = av_read_frame(format_, packet_);
            if (rc == AVERROR_EOF) {
                drained_ = true;
                avcodec_send_packet(codecContext_, nullptr);
                continue;
            }
            if (rc < 0) throw MediaError("reading audio failed: " + ffmpegErrorText(rc));
            if (packet_->stream_index == stream_) {
                rc = avcodec_send_packet(codecContext_, packet_);
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_);
                    throw MediaError("decoding audio failed: " + ffmpegErrorText(rc));
                }
            }
            av_packet_unref(packet_);
        }
    }

    void append(const AVFrame* frame) {
        if (frame->nb_samples <= 0) return;
        if (!swr_) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, channels_);
            int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, rate_, const_cast<AVChannelLayout*>(&frame->ch_layout),
                                         static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            // Keep channels as they are: no remixing between layouts.
            if (rc >= 0) {
                av_opt_set_int(swr_, "rematrix_volume", 1, 0);
                rc = swr_init(swr_);
            }
            if (rc < 0) throw MediaError("can't convert the decoded audio: " + ffmpegErrorText(rc));
        }
        int capacity = swr_get_out_samples(swr_, frame->nb_samples);
        size_t base = pending_.size();
        pending_.resize(base + static_cast<size_t>(capacity) * channels_);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + base)};
        int got = swr_convert(swr_, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0) throw MediaError("can't convert the decoded audio: " + ffmpegErrorText(got));
        pending_.resize(base + static_cast<size_t>(got) * channels_);
    }

    void release() {
        if (swr_) swr_free(&swr_);
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (codecContext_) avcodec_free_context(&codecContext_);
        if (format_) avformat_close_input(&format_);
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t position_ = 0;
    bool drained_ = false;
    bool trimToDeclaredLength_ = false;
    std::vector<float> pending_;
    size_t offset_ = 0;
};

}  // namespace

MediaInfo inspectMedia(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (!fs::exists(path, ec)) throw MediaError("no such file");
        throw MediaError("not a regular file");
    }
    quietFfmpegLogs();
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (rc < 0) throw MediaError(ffmpegErrorText(rc));
    struct Closer {
        AVFormatContext*& format;
        ~Closer() { avformat_close_input(&format); }
    } closer{format};
    if ((rc = avformat_find_stream_info(format, nullptr)) < 0) throw MediaError(ffmpegErrorText(rc));
    MediaInfo info;
    double longest = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++info.audioStreams;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++info.videoStreams;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            longest = std::max(longest, static_cast<double>(st->duration) * av_q2d(st->time_base));
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    else
        info.duration = longest;
    if (const AVDictionaryEntry* tag = av_dict_get(format->metadata, "creation_time", nullptr, 0))
        if (tag->value && *tag->value) info.creationTime = tag->value;
    return info;
}

std::unique_ptr<AudioFile> AudioFile::open(const fs::path& path, Stream stream) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (!fs::exists(path, ec)) throw MediaError("no such file");
        throw MediaError("not a regular file");
    }
    quietFfmpegLogs();
    SF_INFO info{};
    if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) {
        // MPEG audio through libsndfile declares estimated lengths; FFmpeg
        // reads it just as well, so only PCM-like formats stay here.
        int major = info.format & SF_FORMAT_TYPEMASK;
        if (major != SF_FORMAT_MPEG && info.channels > 0 && info.samplerate > 0) {
            sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            return std::make_unique<SndAudioFile>(file, info);
        }
        sf_close(file);
    }
    try {
        return std::make_unique<FfmpegAudioFile>(path, stream);
    } catch (const MediaError& e) {
        throw MediaError(std::string("unsupported or damaged audio file (") + e.what() + ")");
    }
}

}  // namespace platform
