/*
 * Builds the sets of file names a hub repository must provide, and turns precision, variant and
 * step enums into the text used in those names. getRequiredModelNames is the way in: it maps a
 * repository and an optional variant string to a set from one of the model-family namespaces. Sets
 * that depend on no argument are function-local statics, built once on first call (thread-safe in
 * C++) and handed out by const reference. Sets that depend on a precision, placement or variant
 * are built on each call and returned by value.
 */
#include "Brookvoice/Hub/ModelNames.h"

namespace brookvoice {

// Tests for int8 alone, so a further enumerator would come out as "int4" until this is extended.
// The two strings must stay in step with parakeetEncoderPrecisionFromRaw, which reads them back.
std::string_view rawValue(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

// The match is exact and case-sensitive; other text gives nullopt rather than a default precision,
// leaving the fallback to the caller.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRaw(std::string_view raw) {
    if (raw == "int8") return ParakeetEncoderPrecision::int8;
    if (raw == "int4") return ParakeetEncoderPrecision::int4;
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::int8 ? ModelNames::ASR::encoderFile
                                                       : ModelNames::ASR::encoderInt4File;
}

namespace ModelNames {
namespace {

// Takes views so that constants and string literals mix freely. Some callers pass a temporary
// std::string, which lives only until the call's full expression ends, so the set has to own its
// strings. Repeated names collapse into one entry.
NameSet names(std::initializer_list<std::string_view> list) {
    NameSet set;
    for (auto n : list) set.emplace(n);
    return set;
}

// Takes the first set by value, so a shared static passed in is copied and never modified.
NameSet joined(NameSet a, const NameSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// substr clamps the length to what is there, so a string shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size test must come first: with a suffix longer than the string the unsigned subtraction
// would wrap around and substr would throw.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

namespace ASR {
const NameSet& requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
// Names no encoder file, unlike requiredModels; getRequiredModelNames uses this set for
// parakeetTdtCtc110m.
const NameSet& requiredModelsFused() {
    static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}
// Differs from requiredModels in two ways: the encoder follows the precision, and the joint is
// jointV3File instead of jointFile.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}
}  // namespace ASR

namespace CTC {
const NameSet& requiredModels() {
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}
}  // namespace CTC

namespace TDTJa {
const NameSet& requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
}  // namespace TDTJa

namespace SenseVoice {
const NameSet& requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile});
    return set;
}
// An empty optional compares unequal to both literals, so no precision gives the same set as the
// overload without arguments. Unrecognised text also keeps encoderFile and is not reported.
NameSet requiredModels(const std::optional<std::string>& precision) {
    std::string_view encoder = encoderFile;
    if (precision == "int8")
        encoder = encoderInt8File;
    else if (precision == "fp32")
        encoder = encoderFp32File;
    return names({preprocessorFile, encoder});
}
}  // namespace SenseVoice

namespace ParaformerZh {
// Holds both the plain and the int8 encoder and decoder, so a check against this set needs both
// precisions on disk, whichever one is loaded.
const NameSet& requiredModels() {
    static const NameSet set =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
}  // namespace ParaformerZh

namespace CohereTranscribe {
const NameSet& requiredModels() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
// Differs from requiredModels only in the decoder file; getRequiredModelNames does not hand out
// this set, so a caller wanting the older decoder must ask for it here.
const NameSet& requiredModelsLegacy() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
}  // namespace CohereTranscribe

namespace ParakeetEOU {
const NameSet& requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
// One set serves three repositories, the 2240, 1120 and 560 ones, so the file names must be the
// same in each of them.
const NameSet& requiredModels() {
    static const NameSet set =
        names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
// int8 is marked by a suffix while the other precision has none: context suffix "X" gives
// "parakeet_unified_encoder_streaming_X_int8.mlmodelc" or
// "parakeet_unified_encoder_streaming_X.mlmodelc".
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}
// An encoder is included only for a variant that starts with "offline": "offline-fp16" adds the
// fp16 file, plain "offline" the int8 one. For other variants, or none, the set has no encoder, so
// a streaming encoder must be requested by name, for instance through additionalModelNames of
// ModelHub::download.
NameSet requiredModels(const std::optional<std::string>& variant) {
    NameSet set = names({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && startsWith(*variant, "offline"))
        set.emplace(endsWith(*variant, "fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    return set;
}
}  // namespace ParakeetUnified

namespace VAD {
const NameSet& requiredModels() {
    static const NameSet set = names({sileroVadFile});
    return set;
}
}  // namespace VAD

namespace Diarizer {
const NameSet& requiredModels() {
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
}  // namespace OfflineDiarizer

namespace Sortformer {
namespace {
struct VariantRow {
    std::string_view name;
    int64_t chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod;
};
// Indexed by the numeric value of Variant, so the rows must keep the enum's order and a new
// variant needs its row at the matching position. The names become file names in fileName, and the
// numbers feed both defaultConfiguration and isCompatible.
constexpr VariantRow variantRows[] = {
    {"Sortformer_v2", 6, 7, 40, 31},
    {"Sortformer_v2.1", 6, 7, 40, 31},
    {"SortformerNvidiaLow_v2", 6, 7, 188, 144},
    {"SortformerNvidiaLow_v2.1", 6, 7, 188, 144},
    {"SortformerNvidiaHigh_v2", 340, 40, 40, 340},
    {"SortformerNvidiaHigh_v2.1", 340, 40, 40, 340},
    {"SortformerEfficient_v2.1", 25, 7, 40, 31},
};
// Has no bounds check: the value must be a declared enumerator with a row in the table.
const VariantRow& row(Variant v) { return variantRows[static_cast<int>(v)]; }
}  // namespace

const std::vector<Variant>& allVariants() {
    static const std::vector<Variant> all{Variant::fastV2,        Variant::fastV2_1,        Variant::balancedV2,
                                          Variant::balancedV2_1,  Variant::highContextV2,   Variant::highContextV2_1,
                                          Variant::efficientV2_1};
    return all;
}
std::string_view name(Variant variant) { return row(variant).name; }
std::string_view rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}
std::optional<ModelPrecision> precisionFromRaw(std::string_view raw) {
    if (raw == "fp16") return ModelPrecision::fp16;
    if (raw == "palettized") return ModelPrecision::palettized;
    return std::nullopt;
}
std::string_view subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
// Joins precision folder, table name and extension: the row "Sortformer_v2" with fp16 gives
// "v3/fp16/Sortformer_v2.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
// Gives nullopt when the config names no variant, since there is then no table row to take a file
// name from.
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}
// Covers every variant, but in fp16 only. A palettized model is reached by passing its full path
// as the variant to getRequiredModelNames.
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet s;
        for (auto v : allVariants()) s.insert(fileName(v, ModelPrecision::fp16));
        return s;
    }();
    return set;
}
// Sets only the fields that come from the table, plus variant and precision. chunkLeftContext,
// subsamplingFactor and spkcacheLen keep the defaults of SortformerConfig, and isCompatible reads
// all three, so changing those defaults can make a default configuration fail that check.
SortformerConfig defaultConfiguration(Variant variant) {
    SortformerConfig config;
    const auto& r = row(variant);
    config.modelVariant = variant;
    config.precision = ModelPrecision::fp16;
    config.chunkLen = r.chunkLen;
    config.chunkRightContext = r.chunkRightContext;
    config.fifoLen = r.fifoLen;
    config.spkcacheUpdatePeriod = r.spkcacheUpdatePeriod;
    return config;
}
// Compares shapes rather than the config's modelVariant, so a config without a variant can still
// match. The update period plays no part.
bool isCompatible(Variant variant, const SortformerConfig& config) {
    const auto& r = row(variant);
    const int64_t window = (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
    // The expected window uses one left-context step and a subsampling factor of 8: the first row
    // gives (6 + 1 + 7) * 8 = 112, the 340-chunk rows (340 + 1 + 40) * 8 = 3048. Only the total is
    // compared, not how it splits into chunk and context. The speaker cache must be 188 for all
    // variants.
    return window == (r.chunkLen + 1 + r.chunkRightContext) * 8 && config.fifoLen == r.fifoLen &&
           config.spkcacheLen == 188;
}
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants() {
    static const std::vector<Variant> all{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
    return all;
}
const std::vector<StepSize>& allSteps() {
    static const std::vector<StepSize> all{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                           StepSize::step400ms, StepSize::step500ms};
    return all;
}
// The switch has no default, so compilers can warn when a new enumerator is left out. A value
// outside the enum gives an empty view.
std::string_view name(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    return {};
}
// Relies on the four repositories sitting at catalogue positions 22 to 25 in the order of Variant.
// Adding or moving a catalogue entry ahead of them means changing the 22, or another repository is
// returned.
Repo repo(Variant variant) {
    // The LS-EEND repositories follow one another in the catalogue.
    return Repo::allCases()[22 + static_cast<int>(variant)];
}
// The range test keeps the cast from producing a step that is not in allSteps; 0 and 6 give
// nullopt.
std::optional<StepSize> stepFromRaw(int raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<StepSize>(raw);
}
// The enum's number counts hundreds of milliseconds, so a step with value 3 reads "300ms". File
// names depend on this text.
std::string description(StepSize step) { return std::to_string(static_cast<int>(step) * 100) + "ms"; }
std::string name(Variant variant, StepSize step) { return std::string(name(variant)) + "_" + description(step); }
// The step appears twice, as folder and as name ending: dihard3 with a step of value 1 gives
// "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) { return description(step) + "/" + name(variant, step) + ".mlmodelc"; }
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
const std::vector<std::string>& defaultBundle() {
    static const std::vector<std::string> b = bundle(Variant::dihard3, StepSize::step100ms);
    return b;
}
// Crosses every variant with every step, 4 * 5 = 20 names, although the variants live in separate
// repositories. Pass a variant to getRequiredModelNames to narrow the set to one model.
const NameSet& requiredModels() {
    static const NameSet set = [] {
        NameSet s;
        for (auto v : allVariants())
            for (auto step : allSteps()) s.insert(fileName(v, step));
        return s;
    }();
    return set;
}
}  // namespace LSEEND

namespace PocketTTS {
std::string flowlmStepFileFor(PocketTtsPrecision precision) {
    return std::string(precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File);
}
// Precision matters only for gpu placement; both ane placements ignore it. With aneState,
// pocketStateFile is listed and the prefill, step and flow decoder files are not.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return names({condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile,
                          constantsBinDir});
        case PocketTtsModelPlacement::ane:
            return names({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}
// The fp16 and gpu choice here is also what getRequiredModelNames returns for this repository,
// whatever variant it is given.
const NameSet& requiredModels() {
    static const NameSet set = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return set;
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const NameSet& requiredModels() {
    static const NameSet set = names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                      durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
const NameSet& allModels() {
    static const NameSet set =
        joined(requiredModels(), names({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                        fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
    return set;
}
// Returns only the two files fixed to that token length, without the rest of the pipeline, which
// requiredModels covers. The count must be exactly 64, 128 or 256: 100 is not rounded up to 128
// but gives an empty set.
NameSet bucketModels(int tokenCount) {
    switch (tokenCount) {
        case 64: return names({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return names({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return names({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}
// The required models without the vector estimator, the one part that changes with the variant;
// requiredFiles adds the right estimator to it.
const NameSet& sharedModelFiles() {
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}
const NameSet& companionFiles() {
    static const NameSet set = names({configFile, unicodeIndexerFile});
    return set;
}
const NameSet& requiredFiles() {
    static const NameSet set = joined(requiredModels(), companionFiles());
    return set;
}
// The bucket goes before the precision: bucket 128 with suffix "int8" appends "_L128_int8" to the
// base name.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    std::string n(vectorEstimator);
    if (bucket) n += "_L" + std::to_string(*bucket);
    if (precisionSuffix) n += "_" + *precisionSuffix;
    return n;
}
// With neither argument set the default file is used, outside variantsSubdir; as soon as one is
// set the path moves into that folder.
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    if (!precisionSuffix && !bucket) return std::string(vectorEstimatorFile);
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}
// Both prefixes are four characters long, hence substr(4): "dyn-int8" asks for one estimator with
// suffix "int8", "ane-int8" for one estimator per entry of aneBuckets. No variant, or one with
// another prefix, falls back to the default estimator and so equals the set of the overload
// without arguments.
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
    NameSet set = joined(sharedModelFiles(), companionFiles());
    if (veVariant && startsWith(*veVariant, "dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && startsWith(*veVariant, "ane-")) {
        for (int b : aneBuckets) set.insert(vectorEstimatorFileFor(veVariant->substr(4), b));
    } else {
        set.emplace(vectorEstimatorFile);
    }
    return set;
}
}  // namespace Supertonic3

namespace KokoroAne {
const NameSet& requiredCoreMLModels() {
    static const NameSet set = names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}
const NameSet& requiredModels() {
    static const NameSet set = joined(requiredCoreMLModels(), names({vocab, defaultVoiceFile}));
    return set;
}
// Besides its own default voice this set has g2pwModelZh, an extra model that the default and
// Japanese sets do not list.
const NameSet& requiredModelsZh() {
    static const NameSet set = joined(requiredCoreMLModels(), names({vocab, defaultVoiceFileZh, g2pwModelZh}));
    return set;
}
const NameSet& requiredModelsJa() {
    static const NameSet set = joined(requiredCoreMLModels(), names({vocab, defaultVoiceFileJa}));
    return set;
}
}  // namespace KokoroAne

namespace G2P {
// Also the whole answer of getRequiredModelNames for the kokoro repository, so other files of that
// repository must be requested separately.
const NameSet& requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}
}  // namespace G2P

namespace MultilingualG2P {
const NameSet& requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}
}  // namespace MultilingualG2P

// The variant has no common format: each case reads it in its own way, and many ignore it. A
// repository without a case falls through to an empty set, which names nothing to look for, so a
// new repository needs a case here.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo.value()) {
        case Repo::vad: return VAD::requiredModels();
        case Repo::parakeetV3:
            // Only the exact text "int4" selects the smaller encoder; no variant or any other text
            // means int8.
            return ASR::requiredModelsV3(variant == "int4" ? ParakeetEncoderPrecision::int4
                                                           : ParakeetEncoderPrecision::int8);
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            return names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                          "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                          "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        case Repo::sortformer:
            // The variant is used unchanged as the one required name, so it must be the full
            // repository path with extension, as Sortformer::fileName returns it.
            if (variant) return NameSet{*variant};
            return Sortformer::requiredModels();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // Here the extension is added, so the variant must come without it:
            // "100ms/ls_eend_dih3_100ms" becomes the name that LSEEND::fileName builds. Passing a
            // fileName result would double the extension.
            if (variant) return NameSet{*variant + ".mlmodelc"};
            return LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::styletts2:
            if (variant == "all") return StyleTTS2::allModels();
            // The bucket variants return just their two files, not the base set; "all" gives the
            // base set together with all three buckets.
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    }
    return {};
}

}  // namespace ModelNames
}  // namespace brookvoice
