#pragma once
// One Kokoro voice: 510 rows of 256 floats, row r being the style for phoneme
// sequences of length r + 1 (floats 0-127 timbre, 128-255 prosody).
#include <filesystem>
#include <utility>
#include <vector>

namespace brookvoice {

class KokoroAneVoicePack {
public:
    // Throws KokoroAneError::invalidVoicePack unless there are 130560 floats.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // A file of little-endian fp32 values. Throws voicePackMissing,
    // invalidVoicePack or the file's read error.
    static KokoroAneVoicePack load(const std::filesystem::path& location);

    // (styleS, styleTimbre) of the row for `phonemeCount`, clamped to 1...510.
    std::pair<std::vector<float>, std::vector<float>> slice(int phonemeCount) const;

    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

}  // namespace brookvoice
