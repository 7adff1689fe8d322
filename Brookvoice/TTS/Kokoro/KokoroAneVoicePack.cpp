/*
 * Reads a voice file into one flat float array and cuts the style vectors for a given phoneme
 * count out of it. load decodes the bytes and leaves the element count to the constructor, which
 * both ways of making a pack go through. slice relies on that count and does no bounds check of
 * its own beyond clamping the row.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneVoicePack.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace {
constexpr std::size_t elementCount = std::size_t(KokoroAneConstants::voicePackRows) * KokoroAneConstants::voicePackCols;
}

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& location) {
    if (!platform::entryExists(location)) throw KokoroAneError::voicePackMissing(location);
    const std::string bytes = tts_files::readWholeFile(location);
    if (bytes.size() % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> values(bytes.size() / sizeof(float));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        // Copied through an integer because the byte buffer need not be aligned for floats, and so
        // that the swap below works on plain bits.
        std::memcpy(&word, bytes.data() + i * 4, 4);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        values[i] = std::bit_cast<float>(word);
    }
    return KokoroAneVoicePack(std::move(values));
}

std::pair<std::vector<float>, std::vector<float>> KokoroAneVoicePack::slice(int phonemeCount) const {
    // Count 1 gives row 0 and count 510 gives row 509; 0 also gives row 0, and 600 gives row 509.
    // Row 509 starts at float 130304 and ends exactly at 130560.
    const int row = std::clamp(phonemeCount - 1, 0, KokoroAneConstants::voicePackRows - 1);
    const float* base = storage_.data() + std::size_t(row) * KokoroAneConstants::voicePackCols;
    std::vector<float> timbre(base, base + 128);
    std::vector<float> prosody(base + 128, base + 256);
    // The pair is in the opposite order to the row: timbre lies first in storage, but prosody is
    // returned first. Both halves have the same type, so a swap would compile unnoticed.
    return {std::move(prosody), std::move(timbre)};
}

}  // namespace brookvoice
