/*
 * Spells out the file and bundle names in one namespace per model family. The constants are string
 * views over literals, and most bundles come as a bare name beside the same name with ".mlmodelc".
 * The functions hand out sets: a const reference where the set is fixed, a set by value where it
 * depends on an argument. Names such as encoder or vocabularyFile recur in several namespaces with
 * different values, so qualify them with the family. getRequiredModelNames is the entry point that
 * starts from a Repo instead of a family.
 */
#pragma once
// The vocabulary of the model store: for every model family the file names a
// repository provides and the loaders open, the sets that must be present
// before a family counts as downloaded, and the rules for variant names.
// Everything here is constant or pure.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Hub/ModelChoices.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/Hub/SortformerConfig.h"

namespace brookvoice::ModelNames {

using NameSet = std::set<std::string>;
using Name = std::string_view;

// The names a download of `repo` must deliver (file and bundle names).
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

namespace ASR {
// The bare name and the file name are two separate literals. Nothing derives one from the other,
// so a rename has to change both.
inline constexpr Name preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr Name encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
// Differs from encoderFile only by "Int4", so both encoders can lie in the same folder without one
// replacing the other.
inline constexpr Name encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr Name decoder = "Decoder", decoderFile = "Decoder.mlmodelc";
inline constexpr Name joint = "JointDecision", jointFile = "JointDecision.mlmodelc";
// The "v3" is lower case and has no underscore before it. NameSet compares whole strings byte by
// byte, so "JointDecisionV3.mlmodelc" would count as another file.
inline constexpr Name jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr Name ctcHead = "CtcHead", ctcHeadFile = "CtcHead.mlmodelc";
// Other families use plain "vocab.json". TDTJa has a constant with this same identifier but that
// other value, so a loader that takes the wrong namespace looks for the wrong file.
inline constexpr Name vocabularyFile = "parakeet_vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
// Returned by value because the set depends on the precision. The two functions above return
// references to sets that take no argument.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
}  // namespace ASR

namespace CTC {
// These constants end in Path instead of File, yet the values are still plain bundle names without
// a folder.
inline constexpr Name melSpectrogram = "MelSpectrogram", melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr Name audioEncoder = "AudioEncoder", audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr Name vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace TDTJa {
inline constexpr Name preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr Name encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
// The identifiers stay decoder and joint while the strings carry "v2". Build paths from the
// constants, since "Decoder.mlmodelc" is the name of the ASR family's bundle.
inline constexpr Name decoder = "Decoderv2", decoderFile = "Decoderv2.mlmodelc";
inline constexpr Name joint = "Jointerv2", jointFile = "Jointerv2.mlmodelc";
inline constexpr Name vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace SenseVoice {
inline constexpr Name preprocessor = "SenseVoicePreprocessor", preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr Name encoder = "SenseVoiceSmall", encoderFile = "SenseVoiceSmall.mlmodelc";
// The precision mark goes before the extension: "SenseVoiceSmall" + "_int8" + ".mlmodelc". The
// encoder without a mark is a third bundle beside the int8 and fp32 ones.
inline constexpr Name encoderInt8 = "SenseVoiceSmall_int8", encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr Name encoderFp32 = "SenseVoiceSmall_fp32", encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr Name vocabularyFile = "vocab.json";
const NameSet& requiredModels();
// Overload of the function above. A call without arguments picks the fixed set, and this one has
// no default, so even "no precision" must be passed as std::nullopt.
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParaformerZh {
inline constexpr Name preprocessor = "ParaformerPreprocessor", preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr Name encoder = "ParaformerEncoder", encoderFile = "ParaformerEncoder.mlmodelc";
// Only the encoder and the decoder have an int8 twin here; the preprocessor and the CIF alphas
// bundle have a single name each.
inline constexpr Name encoderInt8 = "ParaformerEncoder_int8", encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr Name cifAlphas = "ParaformerCifAlphas", cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr Name decoder = "ParaformerDecoder", decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr Name decoderInt8 = "ParaformerDecoder_int8", decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr Name vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace CohereTranscribe {
inline constexpr Name encoder = "cohere_encoder", encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr Name decoderCacheExternal = "cohere_decoder_cache_external",
                      decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
// The older name is a prefix of this one, so compare whole names: a prefix test for
// "cohere_decoder_cache_external" also matches the v2 bundle.
inline constexpr Name decoderCacheExternalV2 = "cohere_decoder_cache_external_v2",
                      decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr Name vocab = "vocab.json";
const NameSet& requiredModels();
// A second fixed set beside requiredModels. Code that checks whether a folder is complete has to
// choose one of the two, not merge them.
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParakeetEOU {
inline constexpr Name encoder = "streaming_encoder", encoderFile = "streaming_encoder.mlmodelc";
// The Nemotron families use the same "decoder.mlmodelc". Only the folder tells them apart, which
// is why Repo::folderName gives each its own, such as "parakeet-eou-streaming/160ms" and
// "nemotron-streaming/560ms".
inline constexpr Name decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline constexpr Name joint = "joint_decision", jointFile = "joint_decision.mlmodelc";
inline constexpr Name vocab = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr Name preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc";
inline constexpr Name encoder = "encoder", encoderFile = "encoder.mlmodelc";
// A relative path, not a bare name: the bundle sits in an "encoder" folder. Comparing it with the
// last path component alone, "encoder_int8.mlmodelc", does not match.
inline constexpr Name encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr Name decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline constexpr Name joint = "joint", jointFile = "joint.mlmodelc";
inline constexpr Name decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr Name tokenizer = "tokenizer.json";
inline constexpr Name metadata = "metadata.json";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// This family names each model in two forms. A ".mlmodelc" is a compiled Core ML model that can be
// loaded directly, while a ".mlpackage" has to be compiled first. The namespace declares no
// required set of its own.
inline constexpr Name preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc",
                      preprocessorPackage = "preprocessor.mlpackage";
inline constexpr Name encoder = "encoder", encoderFile = "encoder.mlmodelc", encoderPackage = "encoder.mlpackage";
inline constexpr Name decoder = "decoder", decoderFile = "decoder.mlmodelc", decoderPackage = "decoder.mlpackage";
inline constexpr Name joint = "joint", jointFile = "joint.mlmodelc", jointPackage = "joint.mlpackage";
inline constexpr Name tokenizer = "tokenizer.json";
inline constexpr Name metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
// Only the int8 files carry a precision mark; the fp16 file has the same name without "_int8". An
// unmarked name therefore means fp16 here, not an unknown precision.
inline constexpr Name streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr Name streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr Name offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr Name offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr Name decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr Name jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr Name vocab = "vocab.json";
inline constexpr Name metadata = "metadata.json";
// The name depends on both arguments, so the result is an owned string and does not refer to the
// text behind contextSuffix.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace VAD {
// The version puts dots into the bare name, so strip an extension only from the file name. Cutting
// at the last dot of the file name gives this value back, but doing the same to the bare name
// leaves "silero-vad-unified-256ms-v6.2".
inline constexpr Name sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr Name sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace Diarizer {
inline constexpr Name segmentation = "pyannote_segmentation", segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr Name embedding = "wespeaker_v2", embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// The File and Path constants of this family hold equal text, and both are relative to the model
// folder. They are separate literals, so keep them equal when a bundle is renamed.
inline constexpr Name segmentation = "Segmentation", segmentationFile = "Segmentation.mlmodelc",
                      segmentationPath = "Segmentation.mlmodelc";
inline constexpr Name fbank = "FBank", fbankFile = "FBank.mlmodelc", fbankPath = "FBank.mlmodelc";
inline constexpr Name embedding = "Embedding", embeddingFile = "Embedding.mlmodelc", embeddingPath = "Embedding.mlmodelc";
inline constexpr Name pldaRho = "PldaRho", pldaRhoFile = "PldaRho.mlmodelc", pldaRhoPath = "PldaRho.mlmodelc";
// A plain JSON file spelled with a hyphen, unlike the PldaRho bundle above it.
inline constexpr Name pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Sortformer {
// Variant and ModelPrecision are declared with SortformerConfig.
const std::vector<Variant>& allVariants();
std::string_view name(Variant variant);
std::string_view rawValue(ModelPrecision precision);
// Text that names no precision must be told apart from a real one, so test the result before using
// it.
std::optional<ModelPrecision> precisionFromRaw(std::string_view raw);
std::string_view subdirectory(ModelPrecision precision);

// The same folder is written out again at the start of defaultBundle: "v3/fp16" + "/" +
// "Sortformer_v2.1.mlmodelc". A change of folder or of default variant has to be carried through
// all of these constants by hand.
inline constexpr Name modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr Name defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr Name offlineModelName = "SortformerOffline_v2.1";

// Both this and bundle below default to fp16, in line with the "fp16" folder in
// modelsSubdirectory. Pass the same precision to both calls, or file and folder can disagree.
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// No name when the configuration names no variant.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
const NameSet& requiredModels();
SortformerConfig defaultConfiguration(Variant variant);
bool isCompatible(Variant variant, const SortformerConfig& config);
}  // namespace Sortformer

namespace LSEEND {
// A type of its own, unrelated to the Sortformer Variant used above. The names shorten some of the
// cases: callhome appears as "ch" in file names and in the Repo table.
enum class Variant { ami, callhome, dihard2, dihard3 };
// The numeric value counts steps of 100 ms, so step300ms is 3. stepFromRaw takes an int in the
// same unit: pass 3, not 300.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
const std::vector<Variant>& allVariants();
const std::vector<StepSize>& allSteps();
// "ls_eend_ami", ... (also the variant's description)
std::string_view name(Variant variant);
// Each variant has its own Repo case and cache folder, such as "ls-eend/ch". The step is not part
// of the repository; it is a folder inside it, as in "300ms/ls_eend_ch_300ms.mlmodelc".
Repo repo(Variant variant);
std::optional<StepSize> stepFromRaw(int raw);
// "100ms", ...
std::string description(StepSize step);
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// "ls_eend_ch_300ms"
std::string name(Variant variant, StepSize step);
// "300ms/ls_eend_ch_300ms.mlmodelc"
std::string fileName(Variant variant, StepSize step);
// Returns a list, whereas the Sortformer function of the same name returns a single path.
std::vector<std::string> bundle(Variant variant, StepSize step);
const std::vector<std::string>& defaultBundle();
const NameSet& requiredModels();
}  // namespace LSEEND

namespace PocketTTS {
inline constexpr Name condStep = "cond_step", condStepFile = "cond_step.mlmodelc";
inline constexpr Name condPrefill = "cond_prefill", condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr Name condPrefillAne = "cond_prefill_ane", condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr Name flowlmStep = "flowlm_step", flowlmStepFile = "flowlm_step.mlmodelc";
// Here "v2" follows the word directly, while the Cohere decoder has "_v2". The spelling belongs to
// the stored file, so do not make the two alike.
inline constexpr Name flowlmStepV2 = "flowlm_stepv2", flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr Name flowlmStepAne = "flowlm_step_ane", flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr Name flowDecoder = "flow_decoder", flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr Name flowDecoderFused = "flow_decoder_fused", flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr Name pocketState = "pocket_state", pocketStateFile = "pocket_state.mlmodelc";
inline constexpr Name mimiDecoder = "mimi_decoder", mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr Name mimiEncoder = "mimi_encoderv2", mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// A directory of plain files and not a model bundle, so it has no extension and no File partner.
inline constexpr Name constantsBinDir = "constants_bin";
namespace StateFunction {
// These strings have no extension and no File partner, so they do not belong in a set of
// downloaded names.
inline constexpr Name writeState = "write_state", prefill = "prefill", generate = "generate";
}
std::string flowlmStepFileFor(PocketTtsPrecision precision);
// With a precision alone the placement is gpu. The precision itself has no default, so a call
// without arguments goes to the overload below and not to this one.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
const NameSet& requiredModels();
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr Name textEncoder = "text_encoder_fp16", textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr Name bert = "bert_fp16", bertFile = "bert_fp16.mlmodelc";
// The size mark follows the precision mark: "bert_fp16" + "_t64" + ".mlmodelc". The sampler below
// has the same three sizes, 64, 128 and 256; the other models of this family have no sized files.
inline constexpr Name bertT64File = "bert_fp16_t64.mlmodelc", bertT128File = "bert_fp16_t128.mlmodelc",
                      bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr Name refEncoder = "ref_encoder_fp16", refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr Name fusedDiffusionSampler = "fused_diffusion_sampler_fp16",
                      fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr Name fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc",
                      fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc",
                      fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr Name durationPredictor = "duration_predictor_fp16",
                      durationPredictorFile = "duration_predictor_fp16.mlmodelc";
// The one model name in this family without "_fp16", so the names cannot be built by adding that
// suffix to a stem.
inline constexpr Name fusedF0nHarSource = "fused_f0n_har_source", fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr Name decoderPre = "decoder_pre_fp16", decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr Name decoderUpsample = "decoder_upsample_fp16", decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const NameSet& requiredModels();
const NameSet& allModels();
// Depends on the token count and is therefore built for each call, unlike the two fixed sets
// above.
NameSet bucketModels(int tokenCount);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr Name textEncoder = "TextEncoder", textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr Name durationPredictor = "DurationPredictor", durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr Name vectorEstimator = "VectorEstimator", vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr Name vocoder = "Vocoder", vocoderFile = "Vocoder.mlmodelc";
inline constexpr Name configFile = "tts.json";
inline constexpr Name unicodeIndexerFile = "unicode_indexer.json";
inline constexpr Name variantsSubdir = "VectorEstimatorVariants";
const NameSet& requiredModels();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
const NameSet& requiredFiles();
// Kept in ascending order, so a scan for the first entry not below a value finds the smallest one
// that fits: 200 gives 256, and 600 finds none.
inline constexpr int aneBuckets[] = {128, 256, 512};
// The two arguments are independent, so there are four combinations, from neither mark to both.
// vectorEstimatorFileFor takes the same pair; pass equal values to get matching names.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace KokoroAne {
inline constexpr Name albert = "KokoroAlbert.mlmodelc";
inline constexpr Name postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr Name alignment = "KokoroAlignment.mlmodelc";
inline constexpr Name prosody = "KokoroProsody.mlmodelc";
// The noise stage is the only one with a version in its file name.
inline constexpr Name noise = "KokoroNoise_v2.mlmodelc";
inline constexpr Name vocoder = "KokoroVocoder.mlmodelc";
inline constexpr Name tail = "KokoroTail.mlmodelc";
inline constexpr Name vocab = "vocab.json";
inline constexpr Name defaultVoiceFile = "af_heart.bin";
// The default voices for Chinese and Japanese are paths inside "voices", while "af_heart.bin"
// above lies at the top of its folder.
inline constexpr Name defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr Name defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr Name g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredCoreMLModels();
const NameSet& requiredModels();
// The Chinese and Japanese sets are separate because Repo gives each language its own sub-folder,
// "ANE-zh" and "ANE-ja", and its own cache folder.
const NameSet& requiredModelsZh();
const NameSet& requiredModelsJa();
}  // namespace KokoroAne

namespace G2P {
inline constexpr Name encoder = "G2PEncoder", encoderFile = "G2PEncoder.mlmodelc";
inline constexpr Name decoder = "G2PDecoder", decoderFile = "G2PDecoder.mlmodelc";
inline constexpr Name vocabulary = "g2p_vocab", vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
// "G2PEncoder" is contained in this name, so a substring search for the G2P bundle would match
// this one too. Compare whole names.
inline constexpr Name encoder = "MultilingualG2PEncoder", encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr Name decoder = "MultilingualG2PDecoder", decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

}  // namespace brookvoice::ModelNames
