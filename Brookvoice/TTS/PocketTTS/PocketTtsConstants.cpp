/*
 * Maps the language, placement and precision choices to fixed strings and back, and builds the
 * engine's error messages. The raw string of a language is the base for other values: the
 * repository folder and the layer count are both derived from it. Changing one therefore also
 * changes where a pack is looked up and may change its depth.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"

namespace brookvoice {

namespace pocket_tts {

std::string_view rawValue(PocketTtsLanguage language) {
    switch (language) {
    case PocketTtsLanguage::english: return "english";
    case PocketTtsLanguage::french24L: return "french_24l";
    case PocketTtsLanguage::german: return "german";
    case PocketTtsLanguage::german24L: return "german_24l";
    case PocketTtsLanguage::italian: return "italian";
    case PocketTtsLanguage::italian24L: return "italian_24l";
    case PocketTtsLanguage::portuguese: return "portuguese";
    case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
    case PocketTtsLanguage::spanish: return "spanish";
    case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "english";
}

std::optional<PocketTtsLanguage> languageFromRaw(std::string_view raw) {
    for (PocketTtsLanguage language : allLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

std::int64_t transformerLayers(PocketTtsLanguage language) {
    // Decided by the spelling of the raw value: "french_24l" gives 24 and "german" gives 6.
    return rawValue(language).ends_with("_24l") ? 24 : 6;
}

std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

std::optional<PocketTtsModelPlacement> placementFromRaw(std::string_view raw) {
    // The placements are listed by hand, so a new one must be added here or its raw value will not
    // be recognised.
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == raw) return placement;
    return std::nullopt;
}

std::string_view caseName(PocketTtsPrecision precision) {
    // Anything other than fp16 is reported as "int8".
    return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

}  // namespace pocket_tts

// The messages are built from text_, not from the parameter, which has already been moved from.
PocketTTSError::PocketTTSError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    switch (kind) {
    case Kind::downloadFailed: description_ = "Download failed: " + text_; break;
    case Kind::corruptedModel: description_ = "Model " + text_ + " is corrupted"; break;
    case Kind::modelNotFound: description_ = "Model " + text_ + " not found"; break;
    case Kind::processingFailed: description_ = "Processing failed: " + text_; break;
    }
}

}  // namespace brookvoice
