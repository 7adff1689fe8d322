/*
 * Maps language variants and model stages to their names, repositories, voices and model folders,
 * and gives access to the timings by stage. The reverse lookups scan allCases and compare with
 * rawValue, so a new enumerator must be added to both its list and the switches before its name
 * can be parsed. Each switch is followed by a fallback for values outside the enum, which is
 * English or the albert stage.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"

namespace brookvoice {

const std::vector<KokoroAneVariant>& KokoroAneVariants::allCases() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the returned reference.
    static const std::vector<KokoroAneVariant> cases{KokoroAneVariant::english, KokoroAneVariant::mandarin,
                                                     KokoroAneVariant::japanese};
    return cases;
}

std::string_view KokoroAneVariants::rawValue(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return "english";
        case KokoroAneVariant::mandarin: return "mandarin";
        case KokoroAneVariant::japanese: return "japanese";
    }
    return "english";
}

std::optional<KokoroAneVariant> KokoroAneVariants::fromRawValue(std::string_view raw) {
    for (KokoroAneVariant v : allCases())
        if (rawValue(v) == raw) return v;
    // No match gives nullopt rather than the English fallback, so the caller decides what unknown
    // text means.
    return std::nullopt;
}

Repo KokoroAneVariants::repo(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return Repo::kokoroAne;
        case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
    }
    return Repo::kokoroAne;
}

// Written as "not English", so a newly added variant uses the subfolder unless this line is
// changed.
bool KokoroAneVariants::useVoicesSubdir(KokoroAneVariant variant) { return variant != KokoroAneVariant::english; }

std::string KokoroAneVariants::defaultVoice(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return KokoroAneConstants::defaultVoice;
        case KokoroAneVariant::mandarin: return KokoroAneConstants::defaultVoiceMandarin;
        case KokoroAneVariant::japanese: return KokoroAneConstants::defaultVoiceJapanese;
    }
    return KokoroAneConstants::defaultVoice;
}

const std::vector<KokoroAneStage>& KokoroAneStages::allCases() {
    // The manager also loops over this list to add up timings from several passes. A stage left
    // out here would be missing from those sums as well as from name lookup.
    static const std::vector<KokoroAneStage> cases{KokoroAneStage::albert,  KokoroAneStage::postAlbert,
                                                   KokoroAneStage::alignment, KokoroAneStage::prosody,
                                                   KokoroAneStage::noise,   KokoroAneStage::vocoder,
                                                   KokoroAneStage::tail};
    return cases;
}

std::string_view KokoroAneStages::rawValue(KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return "albert";
        case KokoroAneStage::postAlbert: return "postAlbert";
        case KokoroAneStage::alignment: return "alignment";
        case KokoroAneStage::prosody: return "prosody";
        case KokoroAneStage::noise: return "noise";
        case KokoroAneStage::vocoder: return "vocoder";
        case KokoroAneStage::tail: return "tail";
    }
    return "albert";
}

std::optional<KokoroAneStage> KokoroAneStages::fromRawValue(std::string_view raw) {
    for (KokoroAneStage s : allCases())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string_view KokoroAneStages::bundleName(KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return "KokoroAlbert.mlmodelc";
        case KokoroAneStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
        case KokoroAneStage::alignment: return "KokoroAlignment.mlmodelc";
        case KokoroAneStage::prosody: return "KokoroProsody.mlmodelc";
        // The "_v2" suffix is why folder names are spelled out here and cannot be built from
        // rawValue.
        case KokoroAneStage::noise: return "KokoroNoise_v2.mlmodelc";
        case KokoroAneStage::vocoder: return "KokoroVocoder.mlmodelc";
        case KokoroAneStage::tail: return "KokoroTail.mlmodelc";
    }
    return "KokoroAlbert.mlmodelc";
}

// Returns a reference to the field itself, so callers can write or add in place, as in
// timings[stage] += ms. There is no const form, so a const timings object must be read through its
// fields.
double& KokoroAneStageTimings::operator[](KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    return albert;
}

}  // namespace brookvoice
