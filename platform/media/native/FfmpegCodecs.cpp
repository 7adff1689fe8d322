// The FFmpeg half of the media layer: decoding, AAC writing and rate
// conversion. Built as a shared library of its own (libscribwell-ffmpeg.so)
// that the layer loads the first time it needs FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/media/FfmpegCodecs.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// A file open as a descriptor, read or written by FFmpeg through an I/O
// context of its own: every transfer names its place (pread, pwrite), so the
// descriptor's own position is nobody's concern and FFmpeg opens nothing by
// name. Closes the descriptor when it owns it.
class DescriptorIO {
public:
    DescriptorIO(int fd, bool owned, bool writing) : fd_(fd), owned_(owned) {
        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (buffer)
            context_ = avio_alloc_context(buffer, bufferSize, writing ? 1 : 0, this, writing ? nullptr : &DescriptorIO::read,
                                          writing ? &DescriptorIO::write : nullptr, &DescriptorIO::seek);
        if (!context_) {
            av_free(buffer);
            close();
            throw MediaError("out of memory");
        }
    }
    ~DescriptorIO() {
        if (context_) {
            av_freep(&context_->buffer);  // FFmpeg may have replaced the one it was given
            avio_context_free(&context_);
        }
        close();
    }
    DescriptorIO(const DescriptorIO&) = delete;
    DescriptorIO& operator=(const DescriptorIO&) = delete;

    AVIOContext* context() const { return context_; }
    // Asked before every read: FFmpeg consults a format's own interrupt
    // callback only on the I/O it opens itself, never on a context like this.
    void interruptBy(AVIOInterruptCB callback) { interrupt_ = callback; }
    // Writes out what the context holds: 0, or FFmpeg's error code.
    int flush() {
        avio_flush(context_);
        return context_->error;
    }

private:
    static int read(void* opaque, uint8_t* into, int size) {
        auto* self = static_cast<DescriptorIO*>(opaque);
        if (self->interrupt_.callback && self->interrupt_.callback(self->interrupt_.opaque)) return AVERROR_EXIT;
        for (;;) {
            const ssize_t n = ::pread(self->fd_, into, static_cast<size_t>(size), self->position_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            if (n == 0) return AVERROR_EOF;
            self->position_ += n;
            return static_cast<int>(n);
        }
    }
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int write(void* opaque, const uint8_t* from, int size) {
#else
    static int write(void* opaque, uint8_t* from, int size) {
#endif
        auto* self = static_cast<DescriptorIO*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(self->fd_, from + done, static_cast<size_t>(size - done), self->position_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            if (n == 0) return AVERROR(EIO);
            self->position_ += n;
            done += static_cast<int>(n);
        }
        return done;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<DescriptorIO*>(opaque);
        struct stat st {};
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE || whence == SEEK_END) {
            if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
            if (whence == AVSEEK_SIZE) return st.st_size;
            offset += st.st_size;
        } else if (whence == SEEK_CUR) {
            offset += self->position_;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        self->position_ = offset;
        return offset;
    }
    void close() {
        if (owned_ && fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    bool owned_;
    int64_t position_ = 0;
    AVIOContext* context_ = nullptr;
    AVIOInterruptCB interrupt_{nullptr, nullptr};
};

// How far and how long looking into a file for what it holds may go. A
// real file shows its streams within a few megabytes; one that holds
// nothing recognisable (a huge sparse file, say) would otherwise be read
// to its end before FFmpeg gives up on it.
constexpr int64_t probeByteLimit = int64_t(128) << 20;
constexpr std::chrono::seconds probeTimeLimit{30};

// The bound on opening a file and finding its streams, checked by FFmpeg
// between reads. Decoding afterwards is not bounded.
class ProbeBound {
public:
    // Opens the file read through `io` (named `name`) and finds its streams
    // within the bound; throws MediaError.
    AVFormatContext* open(DescriptorIO& io, const std::string& name) {
        AVFormatContext* format = avformat_alloc_context();
        if (!format) throw MediaError("out of memory");
        format_ = format;
        deadline_ = std::chrono::steady_clock::now() + probeTimeLimit;
        format->interrupt_callback = {&ProbeBound::interrupt, this};
        io.interruptBy(format->interrupt_callback);
        format->pb = io.context();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        int rc = avformat_open_input(&format, name.c_str(), nullptr, nullptr);  // frees it on failure
        if (rc < 0) throw MediaError(failure(rc));
        // A demuxer may take the interruption for the end of the file and
        // answer with what it found so far: that is no answer either.
        if ((rc = avformat_find_stream_info(format, nullptr)) < 0 || !exceeded_.empty()) {
            avformat_close_input(&format);
            throw MediaError(failure(rc));
        }
        active_ = false;
        return format;
    }

private:
    static int interrupt(void* opaque) {
        auto* self = static_cast<ProbeBound*>(opaque);
        if (!self->active_) return 0;
        if (self->format_->pb && self->format_->pb->bytes_read > probeByteLimit) {
            self->exceeded_ = "gave up after reading " + std::to_string(probeByteLimit >> 20) +
                              " MB without finding what the file holds";
            return 1;
        }
        if (std::chrono::steady_clock::now() > self->deadline_) {
            self->exceeded_ = "gave up after " + std::to_string(probeTimeLimit.count()) +
                              " seconds without finding what the file holds";
            return 1;
        }
        return 0;
    }
    std::string failure(int rc) const { return exceeded_.empty() ? errorText(rc) : exceeded_; }

    AVFormatContext* format_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool active_ = true;
    std::string exceeded_;
};

class FfmpegAudioFile final : public AudioFile {
public:
    FfmpegAudioFile(int fd, const std::string& name, AudioFile::Stream choice) : io_(fd, true, false) {
        format_ = bound_.open(io_, name);
        int rc = 0;
        try {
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
            if ((rc = avcodec_parameters_to_context(codecContext_, st->codecpar)) < 0) throw MediaError(errorText(rc));
            if ((rc = avcodec_open2(codecContext_, codec, nullptr)) < 0) throw MediaError(errorText(rc));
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
    bool lengthIsDeclared() const override { return trimToDeclaredLength_; }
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

    void seek(int64_t frame) override {
        frame = std::max<int64_t>(frame, 0);
        if (frames_ > 0) frame = std::min(frame, frames_);
        const AVStream* st = format_->streams[stream_];
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const int64_t at = start + av_rescale_q(frame, AVRational{1, rate_}, st->time_base);
        int rc = av_seek_frame(format_, stream_, at, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) throw MediaError("seeking in the audio failed: " + errorText(rc));
        avcodec_flush_buffers(codecContext_);
        // What the converter holds is from the old place.
        dropConverter();
        pending_.clear();
        offset_ = 0;
        drained_ = false;
        // The packet found starts at or before the frame: what comes before
        // it is decoded and dropped.
        skipTo_ = frame;
        position_ = frame;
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
            if (rc == AVERROR_EOF) {
                // The converter's last samples, once.
                drainConverter();
                dropConverter();
                return !pending_.empty();
            }
            if (rc != AVERROR(EAGAIN)) throw MediaError("decoding audio failed: " + errorText(rc));
            if (drained_) return false;
            rc = av_read_frame(format_, packet_);
            if (rc == AVERROR_EOF) {
                drained_ = true;
                avcodec_send_packet(codecContext_, nullptr);
                continue;
            }
            if (rc < 0) throw MediaError("reading audio failed: " + errorText(rc));
            if (packet_->stream_index == stream_) {
                rc = avcodec_send_packet(codecContext_, packet_);
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_);
                    throw MediaError("decoding audio failed: " + errorText(rc));
                }
            }
            av_packet_unref(packet_);
        }
    }

    // Whether the converter was made for audio as `frame` holds it.
    bool converts(const AVFrame* frame) const {
        return swr_ && frame->format == inputFormat_ && frame->sample_rate == inputRate_ &&
               av_channel_layout_compare(&frame->ch_layout, &inputLayout_) == 0;
    }

    // Appends what the converter still holds (a rate conversion's last
    // samples) to what is pending.
    void drainConverter() {
        if (!swr_) return;
        for (;;) {
            const int capacity = swr_get_out_samples(swr_, 0);
            if (capacity <= 0) return;
            const size_t base = pending_.size();
            pending_.resize(base + static_cast<size_t>(capacity) * channels_);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + base)};
            const int got = swr_convert(swr_, out, capacity, nullptr, 0);
            pending_.resize(base + static_cast<size_t>(std::max(got, 0)) * channels_);
            if (got < 0) throw MediaError("can't convert the decoded audio: " + errorText(got));
            if (got == 0) return;
        }
    }

    void dropConverter() {
        if (swr_) swr_free(&swr_);
        av_channel_layout_uninit(&inputLayout_);
    }

    // A converter for audio as `frame` holds it, into what the file
    // delivers from its start: the same rate, channels and format
    // throughout. A stream may change its layout, rate or sample format
    // part-way (files joined end to end, a broadcast): each frame is
    // converted by what it is, and what the previous converter held comes
    // first.
    void convertLike(const AVFrame* frame) {
        if (converts(frame)) return;
        const int inputs = frame->ch_layout.nb_channels;
        if (frame->sample_rate <= 0 || inputs <= 0 || frame->format < 0)
            throw MediaError("decoded audio without rate, channels or format");
        drainConverter();
        dropConverter();
        AVChannelLayout output{};
        // The same number of channels: kept as they are, no remixing.
        if (inputs == channels_) {
            if (int rc = av_channel_layout_copy(&output, &frame->ch_layout); rc < 0)
                throw MediaError("can't convert the decoded audio: " + errorText(rc));
        } else {
            av_channel_layout_default(&output, channels_);
        }
        int rc = swr_alloc_set_opts2(&swr_, &output, AV_SAMPLE_FMT_FLT, rate_, const_cast<AVChannelLayout*>(&frame->ch_layout),
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&output);
        if (rc >= 0 && inputs != channels_) {
            // Another number of channels than the file began with: one
            // channel is heard whole on every channel, several are heard
            // together, each at its share, on every channel.
            std::vector<double> matrix(static_cast<size_t>(channels_) * static_cast<size_t>(inputs), 1.0 / inputs);
            rc = swr_set_matrix(swr_, matrix.data(), inputs);
        }
        if (rc >= 0) rc = swr_init(swr_);
        if (rc < 0) {
            dropConverter();
            throw MediaError("can't convert the decoded audio: " + errorText(rc));
        }
        inputFormat_ = frame->format;
        inputRate_ = frame->sample_rate;
        if ((rc = av_channel_layout_copy(&inputLayout_, &frame->ch_layout)) < 0) {
            dropConverter();
            throw MediaError("can't convert the decoded audio: " + errorText(rc));
        }
    }

    void append(const AVFrame* frame) {
        if (frame->nb_samples <= 0) return;
        convertLike(frame);
        int capacity = swr_get_out_samples(swr_, frame->nb_samples);
        size_t base = pending_.size();
        pending_.resize(base + static_cast<size_t>(capacity) * channels_);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + base)};
        int got = swr_convert(swr_, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0) throw MediaError("can't convert the decoded audio: " + errorText(got));
        pending_.resize(base + static_cast<size_t>(got) * channels_);
        if (skipTo_) {
            // The first audio after a seek: where it starts, by its time stamp.
            const int64_t skip = *skipTo_;
            skipTo_.reset();
            if (frame->pts != AV_NOPTS_VALUE) {
                const AVStream* st = format_->streams[stream_];
                const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
                const int64_t begins = av_rescale_q(frame->pts - start, st->time_base, AVRational{1, rate_});
                const int64_t early = std::clamp<int64_t>(skip - begins, 0, got);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(base),
                               pending_.begin() + static_cast<std::ptrdiff_t>(base + early * channels_));
                // Audio that starts later than asked (a gap in the file)
                // is taken where it starts.
                if (begins > skip) position_ = std::min(begins, frames_ > 0 ? frames_ : begins);
            }
        }
    }

    void release() {
        dropConverter();
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (codecContext_) avcodec_free_context(&codecContext_);
        if (format_) avformat_close_input(&format_);
    }

    DescriptorIO io_;   // outlives the format context that reads through it
    ProbeBound bound_;  // stays while the format context may still call it
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    // What `swr_` converts from.
    AVChannelLayout inputLayout_{};
    int inputFormat_ = -1;
    int inputRate_ = 0;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t position_ = 0;
    bool drained_ = false;
    bool trimToDeclaredLength_ = false;
    std::optional<int64_t> skipTo_;  // the frame a seek asked for, until audio comes
    std::vector<float> pending_;
    size_t offset_ = 0;
};

class AacWriter final : public AudioFileWriter {
public:
    AacWriter(int fd, const std::string& name, double rate, int channels, int64_t bitRate)
        : io_(fd, true, true), channels_(channels) {
        try {
            open(name, rate, bitRate);
        } catch (...) {
            release();
            throw;
        }
    }
    ~AacWriter() override {
        if (!closed_) {
            try {
                close();
            } catch (...) {
            }
        }
        release();
    }

    void write(const float* interleaved, int64_t frames) override {
        if (closed_) throw MediaError("the file is closed");
        if (frames <= 0) return;
        // Planar FIFO: [fifoStart_, fifoEnd_) of each channel is pending.
        const size_t need = fifoEnd_ + static_cast<size_t>(frames);
        if (need > planar_[0].size())
            for (auto& ch : planar_) ch.resize(std::max(need, ch.size() * 2));
        for (int c = 0; c < channels_; ++c) {
            float* out = planar_[c].data() + fifoEnd_;
            const float* in = interleaved + c;
            for (int64_t i = 0; i < frames; ++i) out[i] = in[i * channels_];
        }
        fifoEnd_ = need;
        const size_t frameSize = static_cast<size_t>(frameSize_);
        while (fifoEnd_ - fifoStart_ >= frameSize) {
            encodeFrame(fifoStart_, frameSize);
            fifoStart_ += frameSize;
        }
        if (fifoStart_ > 0) {
            const size_t left = fifoEnd_ - fifoStart_;
            for (auto& ch : planar_) std::memmove(ch.data(), ch.data() + fifoStart_, left * sizeof(float));
            fifoStart_ = 0;
            fifoEnd_ = left;
        }
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        if (fifoEnd_ > fifoStart_) encodeFrame(fifoStart_, fifoEnd_ - fifoStart_);
        fifoStart_ = fifoEnd_ = 0;
        check(avcodec_send_frame(codec_, nullptr), "encoding audio failed");
        drain();
        check(av_write_trailer(format_), "finishing the audio file failed");
        check(io_.flush(), "finishing the audio file failed");
    }

private:
    static void check(int rc, const char* what) {
        if (rc < 0) throw MediaError(std::string(what) + ": " + errorText(rc));
    }

    void open(const std::string& name, double rate, int64_t bitRate) {
        check(avformat_alloc_output_context2(&format_, nullptr, nullptr, name.c_str()), "can't create the container");
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw MediaError("no AAC encoder");
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        if (!stream_ || !codec_) throw MediaError("out of memory");
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = static_cast<int>(rate);
        av_channel_layout_default(&codec_->ch_layout, channels_);
        if (bitRate > 0) codec_->bit_rate = bitRate;
        codec_->time_base = AVRational{1, codec_->sample_rate};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec_, codec, nullptr), "can't open the AAC encoder");
        check(avcodec_parameters_from_context(stream_->codecpar, codec_), "can't set up the stream");
        stream_->time_base = codec_->time_base;
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        format_->pb = io_.context();
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The container counts the movie's length (its edit list) in the
        // audio's own frames, not in milliseconds: a short recording's
        // archive then declares every frame it holds.
        AVDictionary* options = nullptr;
        if (std::strcmp(format_->oformat->name, "mp4") == 0 || std::strcmp(format_->oformat->name, "ipod") == 0 ||
            std::strcmp(format_->oformat->name, "mov") == 0)
            av_dict_set_int(&options, "movie_timescale", codec_->sample_rate, 0);
        const int written = avformat_write_header(format_, &options);
        av_dict_free(&options);
        check(written, "can't write the container header");
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) throw MediaError("out of memory");
        planar_.resize(channels_);
    }

    void encodeFrame(size_t offset, size_t count) {
        av_frame_unref(frame_);
        frame_->nb_samples = static_cast<int>(count);
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = codec_->sample_rate;
        check(av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout), "out of memory");
        check(av_frame_get_buffer(frame_, 0), "out of memory");
        for (int c = 0; c < channels_; ++c)
            std::memcpy(frame_->data[c], planar_[c].data() + offset, count * sizeof(float));
        frame_->pts = pts_;
        pts_ += static_cast<int64_t>(count);
        check(avcodec_send_frame(codec_, frame_), "encoding audio failed");
        drain();
    }

    void drain() {
        while (true) {
            int rc = avcodec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encoding audio failed");
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            rc = av_interleaved_write_frame(format_, packet_);
            av_packet_unref(packet_);
            check(rc, "writing audio failed");
        }
    }

    void release() {
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (codec_) avcodec_free_context(&codec_);
        if (format_) {
            avformat_free_context(format_);  // the I/O context is io_'s
            format_ = nullptr;
        }
    }

    DescriptorIO io_;
    int channels_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int frameSize_ = 1024;
    int64_t pts_ = 0;
    bool closed_ = false;
    std::vector<std::vector<float>> planar_;
    size_t fifoStart_ = 0;
    size_t fifoEnd_ = 0;
};

MediaInfo inspectContainer(int fd, const std::string& name) {
    DescriptorIO io(fd, false, false);
    ProbeBound bound;
    AVFormatContext* format = bound.open(io, name);
    struct Closer {
        AVFormatContext*& format;
        ~Closer() { avformat_close_input(&format); }
    } closer{format};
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

class SwrConverter final : public RateConverter {
public:
    SwrConverter(int inputRate, int outputRate) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int rc = swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_FLT, outputRate, &mono, AV_SAMPLE_FMT_FLT, inputRate, 0,
                                     nullptr);
        if (rc >= 0) rc = swr_init(swr_);
        if (rc < 0) {
            if (swr_) swr_free(&swr_);
            throw MediaError("can't create the resampler: " + errorText(rc));
        }
    }
    ~SwrConverter() override {
        if (swr_) swr_free(&swr_);
    }
    int outputCapacity(int count) override { return swr_get_out_samples(swr_, count); }
    int convert(float* output, int capacity, const float* input, int count) override {
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output)};
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input)};
        int got = swr_convert(swr_, out, capacity, input ? in : nullptr, input ? count : 0);
        if (got < 0) throw MediaError("resampling failed: " + errorText(got));
        return got;
    }

private:
    SwrContext* swr_ = nullptr;
};

class Codecs final : public FfmpegCodecs {
public:
    std::unique_ptr<AudioFile> openFile(int fd, const std::string& name, AudioFile::Stream stream) const override {
        return std::make_unique<FfmpegAudioFile>(fd, name, stream);
    }
    MediaInfo inspect(int fd, const std::string& name) const override { return inspectContainer(fd, name); }
    std::unique_ptr<AudioFileWriter> createAacWriter(int fd, const std::string& name, double sampleRate, int channels,
                                                     int64_t bitRate) const override {
        return std::make_unique<AacWriter>(fd, name, sampleRate, channels, bitRate);
    }
    std::unique_ptr<RateConverter> createRateConverter(int inputRate, int outputRate) const override {
        return std::make_unique<SwrConverter>(inputRate, outputRate);
    }
    std::string errorText(int code) const override { return platform::errorText(code); }
    void quietLogs() const override { av_log_set_level(AV_LOG_FATAL); }
};

}  // namespace

}  // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::FfmpegCodecs* scribwell_ffmpeg_codecs(
    int interfaceVersion) {
    static const platform::Codecs codecs;
    return interfaceVersion == platform::FfmpegCodecs::interfaceVersion ? &codecs : nullptr;
}
