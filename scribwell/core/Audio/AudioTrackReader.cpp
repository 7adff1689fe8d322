/*
 * Opens a track, wraps it in a mono stream at the output rate and hands out the samples in blocks.
 * The constructor turns each way a track can be unusable into its own kind of error, so a reader
 * that exists has a stream to read from. Its start and length are fixed there in output frames,
 * while next() only moves through the stream and marks the reader as spent.
 */
#include "scribwell/core/Audio/AudioTrackReader.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioFile.h"
#include "platform/media/MonoAudioStream.h"

namespace scribwell {
namespace fs = std::filesystem;

AudioTrackReader::ReadError AudioTrackReader::ReadError::unreadable(const fs::path& url, std::optional<std::string> error) {
    std::string text = "can't read " + url.filename().string();
    if (error) text += ": " + *error;
    return ReadError(Kind::unreadable, url, text);
}
AudioTrackReader::ReadError AudioTrackReader::ReadError::empty(const fs::path& url) {
    return ReadError(Kind::empty, url, url.filename().string() + " is empty");
}
AudioTrackReader::ReadError AudioTrackReader::ReadError::unsupported(const fs::path& url) {
    return ReadError(Kind::unsupported, url, "can't convert " + url.filename().string());
}
AudioTrackReader::ReadError AudioTrackReader::ReadError::failed(const fs::path& url, const std::string& error) {
    return ReadError(Kind::failed, url, "reading " + url.filename().string() + " failed partway: " + error);
}

AudioTrackReader::AudioTrackReader(const fs::path& url, std::optional<double> rate, double offset) : url_(url) {
    std::error_code ec;
    if (!fs::exists(url, ec)) throw ReadError::unreadable(url);
    std::unique_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::open(url);
    } catch (const platform::MediaError& e) {
        throw ReadError::unreadable(url, e.what());
    }
    if (file->frames() < 1) throw ReadError::empty(url);
    sourceRate_ = file->sampleRate();
    outputRate_ = rate.value_or(sourceRate_);
    // Read before the file is moved into the stream below, because the pointer is empty
    // afterwards.
    const int64_t fileFrames = file->frames();
    try {
        // Staging of one second of source frames, as the file is decoded.
        stream_ = std::make_unique<platform::MonoAudioStream>(std::move(file), outputRate_,
                                                              platform::MonoAudioStream::averageChannels, std::nullopt,
                                                              std::max<int64_t>(1, static_cast<int64_t>(sourceRate_)));
    } catch (const platform::MediaError&) {
        throw ReadError::unsupported(url);
    }
    // Both values count output frames, with fractions dropped. At an output rate of 16000 Hz an
    // offset of 1.5 s starts at 24000, and 480000 source frames at 48000 Hz become a length of
    // 160000.
    start_ = static_cast<int64_t>(std::max(offset, 0.0) * outputRate_);
    length_ = static_cast<int64_t>(outputRate_ * static_cast<double>(fileFrames) / sourceRate_);
}

AudioTrackReader::~AudioTrackReader() = default;

std::optional<std::vector<float>> AudioTrackReader::next(uint32_t maxFrames) {
    if (spent_ || maxFrames == 0) return std::nullopt;
    // Fewer frames than asked are allowed; a huge request is not allocated whole.
    maxFrames = std::min<uint32_t>(maxFrames, 1u << 22);
    std::vector<float> buffer(maxFrames);
    int64_t got = 0;
    try {
        // One read may bring fewer frames than asked, so reading goes on until the block is full
        // or nothing more comes.
        while (got < maxFrames) {
            int64_t n = stream_->read(buffer.data() + got, maxFrames - got);
            if (n <= 0) break;
            got += n;
        }
    } catch (const platform::MediaError& e) {
        // Set before throwing, so a later call returns nothing instead of reading the broken file
        // again.
        spent_ = true;
        throw ReadError::failed(url_, e.what());
    }
    // Marked before the block is returned: the last frames still go out now, and the next call
    // stops at the check on top.
    if (stream_->ended()) spent_ = true;
    if (got == 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(got));
    return buffer;
}

}  // namespace scribwell
