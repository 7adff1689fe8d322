#pragma once
// One stretch of speech found in a recording, in seconds.
#include <cstdint>

namespace brookvoice {

struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // Sample positions at an integer rate, truncated toward zero. Times must
    // be finite and their sample positions within 64 bits.
    std::int64_t startSample(std::int64_t sampleRate) const {
        return static_cast<std::int64_t>(startTime * static_cast<double>(sampleRate));
    }
    std::int64_t endSample(std::int64_t sampleRate) const {
        return static_cast<std::int64_t>(endTime * static_cast<double>(sampleRate));
    }
    std::int64_t sampleCount(std::int64_t sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

    bool operator==(const VadSegment&) const = default;
};

}  // namespace brookvoice
