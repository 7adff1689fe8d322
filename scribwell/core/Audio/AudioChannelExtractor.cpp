/*
 * Reads the source in blocks of about one second, picks one channel's samples out of the
 * interleaved frames and passes them to a mono writer. The result is then reopened and its frames
 * counted against the source's.
 */
#include "scribwell/core/Audio/AudioChannelExtractor.h"

#include <memory>
#include <vector>

#include "platform/fs/FileModes.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"

namespace scribwell {
namespace fs = std::filesystem;

void AudioChannelExtractor::extract(int64_t channel, const fs::path& from, const fs::path& to) {
    std::unique_ptr<platform::AudioFile> source;
    try {
        source = platform::AudioFile::open(from);
    } catch (const platform::MediaError&) {
        throw ExtractionError::unreadable(from);
    }
    const int64_t length = source->frames();
    if (length < 1) throw ExtractionError::unreadable(from);
    const int channels = source->channels();
    if (channel < 0 || channel >= channels) throw ExtractionError::missingChannel(channel);
    const double rate = source->sampleRate();
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0)) throw ExtractionError::unsupportedFormat();

    std::error_code ec;
    fs::remove(to, ec);
    auto writer = platform::AudioFileWriter::create(to, platform::AudioFileWriter::Format::aac, rate, 1, 64000);
    // A copy of a meeting's audio is the owner's alone, before any of it is written.
    fs::permissions(to, static_cast<fs::perms>(platform::privateFileMode));
    const int64_t second = std::max<int64_t>(1, static_cast<int64_t>(rate));
    std::vector<float> block(static_cast<size_t>(second) * channels), mono(static_cast<size_t>(second));
    while (int64_t got = source->read(block.data(), second)) {
        // Frames are interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7.
        for (int64_t i = 0; i < got; ++i) mono[i] = block[i * channels + channel];
        writer->write(mono.data(), got);
    }
    // Closed before the check below, which has to read a finished file.
    writer->close();

    auto check = platform::AudioFile::open(to);
    // One percent of loss is tolerated: of 480000 frames, at least 475200 must be there.
    if (static_cast<double>(check->frames()) < 0.99 * static_cast<double>(length))
        throw ExtractionError::tooShort(length, check->frames());
}

}  // namespace scribwell
