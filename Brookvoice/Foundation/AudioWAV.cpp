/*
 * Builds a WAV file in memory: the sizes and rates are checked first, then the peak is found, the
 * samples are converted to bytes, and the header is written ahead of them. All numbers go out low
 * byte first through put16() and put32(), whatever the byte order of the machine.
 */
#include "Brookvoice/Foundation/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brookvoice {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Truncated to an unsigned 32-bit header field, or an error when it does not fit.
std::uint32_t headerField(double value, const char* what) {
    // The negated comparison also rejects NaN, which would pass a plain value < 0 test.
    if (!(value >= 0.0) || std::trunc(value) > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        throw AudioWAVError(std::string("The WAV ") + what + " does not fit its header field.");
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    const std::uint64_t dataSize = 2ull * samples.size();
    // The RIFF size counts what follows its own 8 bytes: 36 header bytes plus the data.
    if (dataSize + 36 > std::numeric_limits<std::uint32_t>::max())
        throw AudioWAVError("The WAV data is too long for its header.");
    const std::uint32_t rate = headerField(sampleRate, "sample rate");
    // Two bytes per sample. Doubling before truncation keeps a fractional rate's half: 22050.5
    // gives 44101.
    const std::uint32_t byteRate = headerField(sampleRate + sampleRate, "byte rate");

    float peak = 0.0f;
    bool hasPeak = false;
    for (float s : samples) {
        peak = hasPeak ? std::max(peak, std::fabs(s)) : std::fabs(s);
        hasPeak = true;
    }
    // Silence has peak 0 and must not be divided by it.
    const bool scale = normalize && hasPeak && peak > 0.0f;

    std::vector<std::uint8_t> sampleBytes;
    sampleBytes.reserve(static_cast<size_t>(dataSize));
    for (float s : samples) {
        if (scale) s = s / peak;
        // Clamps to ±32767, so -32768 is never produced; 0.5 becomes 16383 because the cast
        // truncates. NaN fails the comparison and takes 32767, which keeps the cast in range.
        const float value = s < 1.0f ? 32767.0f * std::max(s, -1.0f) : 32767.0f;
        put16(sampleBytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
    }

    std::vector<std::uint8_t> out;
    out.reserve(44 + sampleBytes.size());
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(dataSize + 36));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, rate);
    put32(out, byteRate);
    put16(out, 2);
    put16(out, 16);
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataSize));
    out.insert(out.end(), sampleBytes.begin(), sampleBytes.end());
    return out;
}

}  // namespace brookvoice
