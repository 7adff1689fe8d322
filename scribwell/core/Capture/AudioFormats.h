#pragma once
// The one set of file settings that every PCM track of the program uses:
// 16-bit little-endian interleaved integer linear PCM.
#include <cstdint>

namespace scribwell {

struct PcmSettings {
    static constexpr uint32_t linearPCM = 0x6C70636D;  // 'lpcm'
    uint32_t formatID = linearPCM;
    double sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
    bool operator==(const PcmSettings&) const = default;
};

class AudioFormats {
public:
    AudioFormats() = delete;
    static PcmSettings pcmSettings(double sampleRate, uint32_t channels) { return PcmSettings{PcmSettings::linearPCM, sampleRate, channels}; }
};

}  // namespace scribwell
