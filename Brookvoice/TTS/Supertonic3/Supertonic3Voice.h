#pragma once
// The Supertonic-3 preset voices and their style files, and the choice of
// vector-estimator model.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

enum class Supertonic3Quantization { int8, int6, int4 };

struct Supertonic3Quantizations {
    static const std::vector<Supertonic3Quantization>& allCases();
    static std::string_view rawValue(Supertonic3Quantization q);
    static std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw);
};

struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };
    Kind kind = Kind::aneBucketed;
    // Used by dynamic and aneBucketed.
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
    // aneBucketed with int4.
    static Supertonic3VectorEstimator defaultEstimator() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-<q>", "ane-<q>", or nothing for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;
    bool operator==(const Supertonic3VectorEstimator& other) const {
        return kind == other.kind && (kind == Kind::fp16Dynamic || quantization == other.quantization);
    }
};

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

struct Supertonic3Voices {
    static const std::vector<Supertonic3Voice>& allCases();
    static Supertonic3Voice defaultVoice() { return Supertonic3Voice::m1; }
    // "F1" ... "M5".
    static std::string_view rawValue(Supertonic3Voice voice);
    static std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
    // Upper-cased first: "m3" gives m3.
    static std::optional<Supertonic3Voice> fromName(std::string_view name);
    // "voice_styles/<raw>.json", relative to the model folder.
    static std::string fileName(Supertonic3Voice voice);
};

// A loaded voice style: "style_ttl" [1, 50, 256] and "style_dp" [1, 8, 16].
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Throws Supertonic3Error (voiceStyleLoadFailed, voiceStyleShapeMismatch).
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace brookvoice
