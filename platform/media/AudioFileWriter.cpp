#include "platform/media/AudioFileWriter.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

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
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file_) throw MediaError(std::string("can't create ") + path.filename().string() + ": " + sf_strerror(nullptr));
        // Out-of-range floats are clipped, never wrapped round.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~SndWriter() override {
        if (file_) sf_close(file_);
    }
    void write(const float* interleaved, int64_t frames) override {
        if (!file_) throw MediaError("the file is closed");
        if (frames <= 0) return;
        if (sf_writef_float(file_, interleaved, frames) != frames)
            throw MediaError(std::string("writing audio failed: ") + sf_strerror(file_));
    }
    void close() override {
        if (!file_) return;
        sf_write_sync(file_);
        int rc = sf_close(file_);
        file_ = nullptr;
        if (rc != 0) throw MediaError(std::string("finishing the audio file failed: ") + sf_error_number(rc));
    }

private:
    SNDFILE* file_ = nullptr;
    int channels_;
};

class AacWriter final : public AudioFileWriter {
public:
    AacWriter(const fs::path& path, double rate, int channels, int64_t bitRate) : channels_(channels) {
        try {
            open(path, rate, bitRate);
        } catch (...) {
            release();
            std::error_code ec;
            fs::remove(path, ec);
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
        int rc = avio_closep(&format_->pb);
        if (rc < 0) throw MediaError("finishing the audio file failed: " + ffmpegErrorText(rc));
    }

private:
    static void check(int rc, const char* what) {
        if (rc < 0) throw MediaError(std::string(what) + ": " + ffmpegErrorText(rc));
    }

    void open(const fs::path& path, double rate, int64_t bitRate) {
        check(avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()), "can't create the container");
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
        check(avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE), "can't create the file");
        check(avformat_write_header(format_, nullptr), "can't write the container header");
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
            if (format_->pb) avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
    }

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

}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const fs::path& path, Format format, double sampleRate,
                                                         int channels, int64_t bitRate) {
    if (channels < 1 || channels > 64 || !(sampleRate >= 1) || sampleRate > 1e6)
        throw MediaError("unsupported audio format for " + path.filename().string());
    switch (format) {
    case Format::caf16:
        return std::make_unique<SndWriter>(path, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, sampleRate, channels);
    case Format::wav16:
        return std::make_unique<SndWriter>(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sampleRate, channels);
    case Format::aac:
        quietFfmpegLogs();
        return std::make_unique<AacWriter>(path, sampleRate, channels, bitRate);
    }
    throw MediaError("unknown format");
}

}  // namespace platform
