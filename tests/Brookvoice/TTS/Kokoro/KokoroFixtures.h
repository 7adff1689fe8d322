#pragma once
// A Kokoro repository folder with tiny stage models of known behaviour:
// every token lasts round(speed) acoustic frames, every frame gives 600
// samples, and every sample equals the first timbre value of the voice row
// (for a voice of base b and a sequence of n phonemes: b + (n - 1) / 1024).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kokorotest {

inline constexpr int samplesPerFrame = 600;

// The characters of the test vocabulary: a-z, space, ",", ".", "!", "?",
// "'", "ə", "ˈ", ":" and the digits 0-9 (ids 1 upwards).
std::string vocabJson();

// 510 rows of 256 floats: timbre = base + row / 1024, style_s = row + 1.
void writeVoicePack(const std::filesystem::path& file, float base);

// The seven stage bundles, "vocab.json" and the variant's default voice
// (base 0); Mandarin also gets "g2pw/g2pw.mlmodelc" (a stub folder).
// `skipStage` leaves one bundle out.
void writeRepository(const std::filesystem::path& repo, const std::string& variant,
                     const std::string& skipStage = "");

// The repository folder under a models base for a variant.
std::filesystem::path repoFolder(const std::filesystem::path& base, const std::string& variant);

// The value every sample of a pass has for a voice of base `base` and a
// phoneme string of `count` characters.
float sampleValue(float base, int count);

// "us_lexicon_cache.json" with the given lower-case and case-sensitive tables.
void writeLexicon(const std::filesystem::path& kokoroFolder,
                  const std::map<std::string, std::vector<std::string>>& lower,
                  const std::map<std::string, std::vector<std::string>>& caseSensitive);

}  // namespace kokorotest
