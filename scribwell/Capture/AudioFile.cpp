/*
 * Writes and reads PCM audio files through libsndfile, in whole frames. A file is either created
 * for writing or opened for reading, and the other operation throws. Buffers must have exactly the
 * processing format fixed at opening; libsndfile converts between that and the stored samples.
 * Because it takes interleaved samples, buffers with a plane per channel pass through a scratch
 * buffer that is reused between calls. While writing, the header is refreshed at intervals so that
 * an interrupted file stays usable.
 */
#include "scribwell/Capture/AudioFile.h"

#include <sndfile.h>

#include <algorithm>

namespace scribwell {

namespace {

// Chooses the container by the extension alone, so ".WAV" counts as ".wav". 0 stands for an
// extension that isn't supported.
int containerFor(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    // tolower is undefined for negative values, which a plain char can have; hence the unsigned
    // parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".caf") return SF_FORMAT_CAF;
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF;
    return 0;
}

}  // namespace

std::unique_ptr<AudioFile> AudioFile::create(const std::filesystem::path& path, const PcmSettings& settings, const AudioFormat& processing) {
    int container = containerFor(path);
    if (!container) throw AudioFileError("unsupported file type \"" + path.extension().string() + "\"");
    // The test for the rate is written as a negation so that it refuses NaN as well as zero and
    // negative rates.
    if (settings.formatID != PcmSettings::linearPCM || settings.isFloat || settings.isNonInterleaved || settings.channels == 0 ||
        !(settings.sampleRate > 0))
        throw AudioFileError("unsupported file settings");
    int subtype = 0;
    switch (settings.bitDepth) {
        case 16: subtype = SF_FORMAT_PCM_16; break;
        case 24: subtype = SF_FORMAT_PCM_24; break;
        case 32: subtype = SF_FORMAT_PCM_32; break;
        default: throw AudioFileError("unsupported bit depth " + std::to_string(settings.bitDepth));
    }
    // Nothing here resamples or mixes, so rate and channel count must agree with the file. The
    // sample type may differ, as libsndfile converts it, but write has no branch that stores
    // float64.
    if (processing.channels != settings.channels || processing.sampleRate != settings.sampleRate || processing.sampleType == SampleType::float64)
        throw AudioFileError("processing format " + processing.description() + " does not fit the file");
    SF_INFO info{};
    // Rounds to the nearest whole rate: 44099.6 becomes 44100, where a bare cast would cut it to
    // 44099.
    info.samplerate = static_cast<int>(settings.sampleRate + 0.5);
    info.channels = static_cast<int>(settings.channels);
    info.format = container | subtype | (settings.isBigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    if (!sf_format_check(&info)) throw AudioFileError("the file settings are not valid for this container");
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw AudioFileError(sf_strerror(nullptr));
    std::unique_ptr<AudioFile> result(new AudioFile());
    // From here on the object owns the handle, and its destructor closes it.
    result->file_ = file;
    result->path_ = path;
    result->processing_ = processing;
    result->writing_ = true;
    // The first samples written reach the header at once, so a new track
    // shows that it holds sound without waiting for the interval.
    result->headerWritten_ = std::chrono::steady_clock::now() - headerInterval;
    // Samples beyond full scale clip instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return result;
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw AudioFileError(sf_strerror(nullptr));
    std::unique_ptr<AudioFile> result(new AudioFile());
    result->file_ = file;
    result->path_ = path;
    // Reading hands out float32 whatever the file stores, at the file's own rate and channel
    // count.
    result->processing_ = AudioFormat{SampleType::float32, static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels), false};
    result->length_ = info.frames;
    return result;
}

AudioFile::~AudioFile() {
    // For a file being written, closing also brings the header up to date.
    if (file_) sf_close(file_);
}

void AudioFile::write(const PcmBuffer& buffer) {
    if (!writing_) throw AudioFileError("file is not open for writing");
    if (!(buffer.format() == processing_)) throw AudioFileError("buffer format " + buffer.format().description() + " differs from the file's");
    // A frame is one sample for each channel, and all counts here are in frames.
    sf_count_t frames = buffer.frameLength();
    if (frames == 0) return;
    sf_count_t written = 0;
    uint32_t channels = processing_.channels;
    // With one channel, interleaved and planar layouts are the same, so mono goes straight to the
    // file.
    if (processing_.interleaved || channels == 1) {
        switch (processing_.sampleType) {
            case SampleType::float32: written = sf_writef_float(file_, buffer.floatData(0), frames); break;
            case SampleType::int16: written = sf_writef_short(file_, buffer.int16Data(0), frames); break;
            case SampleType::int32:
                written = sf_writef_int(file_, reinterpret_cast<const int*>(buffer.bufferData(0)), frames);
                break;
            case SampleType::float64: break;
        }
    } else if (processing_.sampleType == SampleType::float32) {
        // Weaves the planes together: with 2 channels, frame 3 of channel 1 lands at 3 * 2 + 1 =
        // 7.
        scratch_.resize(static_cast<size_t>(frames) * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            const float* src = buffer.floatData(c);
            for (sf_count_t f = 0; f < frames; ++f) scratch_[static_cast<size_t>(f) * channels + c] = src[f];
        }
        written = sf_writef_float(file_, scratch_.data(), frames);
    } else {
        // Only float32 is woven together; integer samples with several channels have to arrive
        // interleaved.
        throw AudioFileError("unsupported processing format " + processing_.description());
    }
    if (written > 0) {
        // Writing only appends, so the length is the position reached.
        position_ += written;
        length_ = position_;
        // The header follows the data at most twice a second (and when the
        // file is closed): a killed recorder leaves at most the last half
        // second past the header's length, which recovery takes back.
        const auto now = std::chrono::steady_clock::now();
        if (now - headerWritten_ >= headerInterval) {
            sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            headerWritten_ = now;
        }
    }
    // Tested last so that the frames that did reach the file are already counted when a short
    // write throws.
    if (written != frames) throw AudioFileError(sf_strerror(file_));
}

void AudioFile::read(PcmBuffer& into) {
    if (writing_) throw AudioFileError("file is open for writing");
    if (!(into.format() == processing_)) throw AudioFileError("buffer format differs from the file's");
    uint32_t channels = processing_.channels;
    // Asks for as much as the buffer can hold, whatever length it had before.
    sf_count_t frames = into.frameCapacity();
    sf_count_t got;
    if (channels == 1) {
        got = sf_readf_float(file_, into.floatData(0), frames);
    } else {
        scratch_.resize(static_cast<size_t>(frames) * channels);
        got = sf_readf_float(file_, scratch_.data(), frames);
        for (uint32_t c = 0; c < channels && got > 0; ++c) {
            float* dst = into.floatData(c);
            // The reverse of the weaving in write: with 2 channels, scratch element 7 becomes
            // frame 3 of channel 1.
            for (sf_count_t f = 0; f < got; ++f) dst[f] = scratch_[static_cast<size_t>(f) * channels + c];
        }
    }
    if (got < 0) throw AudioFileError(sf_strerror(file_));
    // Nothing read is the end of the file unless libsndfile reports an error.
    if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) throw AudioFileError(sf_strerror(file_));
    // A shorter length than the capacity is normal near the end, and 0 tells the caller that the
    // file is finished.
    into.setFrameLength(static_cast<uint32_t>(got));
    position_ += got;
}

}  // namespace scribwell
