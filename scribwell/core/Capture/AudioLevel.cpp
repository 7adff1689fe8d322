#include "scribwell/core/Capture/AudioLevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/media/AudioFile.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"

namespace scribwell {

std::optional<float> AudioLevel::peak(const PcmBuffer& buffer) {
    const auto& format = buffer.format();
    // Comes before the type is looked at, so an empty buffer has peak 0 even for a type that
    // otherwise gives no answer.
    if (buffer.frameLength() == 0) return 0.0f;
    // Interleaved audio has all channels in one buffer, otherwise each buffer holds one: 480
    // stereo frames are 960 samples in a single buffer, or 480 in each of two.
    size_t samples = static_cast<size_t>(buffer.frameLength()) * (format.interleaved ? format.channels : 1);
    switch (format.sampleType) {
        case SampleType::float32: {
            float best = 0;
            for (uint32_t b = 0; b < buffer.bufferCount(); ++b) {
                const float* data = buffer.floatData(b);
                // With `best` as the first argument, `std::max` keeps it when a sample is NaN, so
                // such samples are passed over.
                for (size_t i = 0; i < samples; ++i) best = std::max(best, std::fabs(data[i]));
            }
            return best;
        }
        case SampleType::float64: {
            double best = 0;
            for (uint32_t b = 0; b < buffer.bufferCount(); ++b) {
                const double* data = reinterpret_cast<const double*>(buffer.bufferData(b));
                for (size_t i = 0; i < samples; ++i) best = std::max(best, std::fabs(data[i]));
            }
            return static_cast<float>(best);
        }
        case SampleType::int16: {
            int best = 0;
            for (uint32_t b = 0; b < buffer.bufferCount(); ++b) {
                const int16_t* data = buffer.int16Data(b);
                // Widened to int first, because the magnitude of -32768 does not fit 16 bits. That
                // sample gives 32768 / 32767, just over 1, hence the limit below.
                for (size_t i = 0; i < samples; ++i) best = std::max(best, std::abs(static_cast<int>(data[i])));
            }
            return std::min(1.0f, static_cast<float>(best) / 32767.0f);
        }
        case SampleType::int32: return std::nullopt;
    }
    return std::nullopt;
}

bool AudioLevel::isInaudible(const std::filesystem::path& path) {
    // Read through the media layer, which opens the file beneath its folder
    // and decodes whatever the program keeps: the recorder's tracks, AAC
    // archives and channel copies, imported files. Every channel counts.
    std::unique_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::open(path);
    } catch (const std::exception&) {
        return false;
    }
    const int channels = file->channels();
    if (channels < 1) return false;
    // A block of the same number of samples whatever the file declares.
    constexpr int64_t blockSamples = 65536;
    // Two channels give 32768 frames a block, six give 10922 (65532 samples). The minimum of one
    // frame covers a file with more channels than the block has samples.
    const int64_t blockFrames = std::max<int64_t>(1, blockSamples / channels);
    std::vector<float> block(static_cast<size_t>(blockFrames * channels));
    for (;;) {
        int64_t got = 0;
        try {
            got = file->read(block.data(), blockFrames);
        } catch (const std::exception&) {
            return false;
        }
        // Everything read so far was below the threshold; a file without any frames therefore
        // counts as inaudible.
        if (got == 0) return true;
        // A short read leaves older samples behind this point, so only the frames just read are
        // tested. The negated comparison makes a NaN sample count as audible.
        const auto end = block.begin() + static_cast<std::ptrdiff_t>(got * channels);
        for (auto it = block.begin(); it != end; ++it)
            if (!(std::fabs(*it) < 0.001f)) return false;
    }
}

std::unique_ptr<PcmBuffer> AudioLevel::silence(const PcmBuffer& like) {
    auto result = PcmBuffer::make(like.format(), like.frameLength());
    if (!result) return nullptr;
    result->setFrameLength(like.frameLength());
    // All-zero bytes are the value 0 in the integer and the floating-point sample types alike, so
    // no case per type is needed.
    for (uint32_t b = 0; b < result->bufferCount(); ++b) std::memset(result->bufferData(b), 0, result->bufferCapacityBytes());
    return result;
}

}  // namespace scribwell
