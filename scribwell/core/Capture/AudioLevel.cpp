#include "scribwell/core/Capture/AudioLevel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scribwell/core/Capture/TrackFileBuffers.h"

namespace scribwell {

std::optional<float> AudioLevel::peak(const PcmBuffer& buffer) {
    const auto& format = buffer.format();
    if (buffer.frameLength() == 0) return 0.0f;
    size_t samples = static_cast<size_t>(buffer.frameLength()) * (format.interleaved ? format.channels : 1);
    switch (format.sampleType) {
        case SampleType::float32: {
            float best = 0;
            for (uint32_t b = 0; b < buffer.bufferCount(); ++b) {
                const float* data = buffer.floatData(b);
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
                for (size_t i = 0; i < samples; ++i) best = std::max(best, std::abs(static_cast<int>(data[i])));
            }
            return std::min(1.0f, static_cast<float>(best) / 32767.0f);
        }
        case SampleType::int32: return std::nullopt;
    }
    return std::nullopt;
}

bool AudioLevel::isInaudible(const std::filesystem::path& path) {
    std::unique_ptr<platform::TrackFile> file;
    try {
        file = platform::TrackFile::openForReading(path);
    } catch (const platform::TrackFileError&) {
        return false;
    }
    auto buffer = PcmBuffer::make(formatOf(*file), 65536);
    if (!buffer) return false;
    for (;;) {
        if (file->framePosition() >= file->length()) return true;
        try {
            readBuffer(*file, *buffer);
        } catch (const platform::TrackFileError&) {
            return false;
        }
        if (buffer->frameLength() == 0) return false;
        auto level = peak(*buffer);
        if (!level || *level >= 0.001f) return false;
    }
}

std::unique_ptr<PcmBuffer> AudioLevel::silence(const PcmBuffer& like) {
    auto result = PcmBuffer::make(like.format(), like.frameLength());
    if (!result) return nullptr;
    result->setFrameLength(like.frameLength());
    for (uint32_t b = 0; b < result->bufferCount(); ++b) std::memset(result->bufferData(b), 0, result->bufferCapacityBytes());
    return result;
}

}  // namespace scribwell
