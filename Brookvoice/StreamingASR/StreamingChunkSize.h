#pragma once
// The three window sizes of the end-of-utterance recogniser.
#include <cstdint>
#include <string>

namespace brookvoice {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkSizeInfo {
    std::int64_t chunkSamples;    // samples per window
    std::int64_t shiftSamples;    // advance after each window
    std::int64_t durationMs;      // chunkSamples / 16 (630 for ms320)
    std::int64_t melFrames;       // mel frames of one window
    std::int64_t validOutputLen;  // encoder frames decoded per window
    std::int64_t preCacheSize;    // mel frames of the encoder's pre-cache
    const char* modelSubdirectory;
    std::int64_t frameDurationMs;  // shiftSamples * 1000 / (validOutputLen * 16000), rounded
};

inline const StreamingChunkSizeInfo& info(StreamingChunkSize size) {
    static const StreamingChunkSizeInfo table[] = {
        {2560, 1280, 160, 17, 2, 16, "160ms", 40},
        {10080, 5120, 630, 64, 4, 9, "320ms", 80},
        {20480, 20480, 1280, 129, 16, 16, "1280ms", 80},
    };
    return table[static_cast<int>(size)];
}

}  // namespace brookvoice
