#pragma once
// Buffer peaks, the inaudible-file test and silent copies of buffers.
#include <filesystem>
#include <memory>
#include <optional>

#include "scribwell/core/Capture/PcmBuffer.h"

namespace scribwell {

class AudioLevel {
public:
    AudioLevel() = delete;
    // Largest magnitude over every sample: float data unclamped, 16-bit data
    // divided by 32767 and limited to 1.0; nothing for other sample types.
    static std::optional<float> peak(const PcmBuffer& buffer);
    // The file reads to its end and no sample of any channel reaches
    // 0.001. False for a file that can't be opened or read to its end.
    static bool isInaudible(const std::filesystem::path& path);
    // A zeroed buffer of the same format and length.
    static std::unique_ptr<PcmBuffer> silence(const PcmBuffer& like);
};

}  // namespace scribwell
