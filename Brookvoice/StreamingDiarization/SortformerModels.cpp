/*
 * Gets a Sortformer model from a local folder or the model hub, pairs it with six preallocated
 * input arrays and runs single prediction steps on it. Both loaders settle the compute units
 * first, an explicit choice beating the recommendation, and end in the constructor, which sizes
 * the arrays from the configuration. runMainModel then overwrites those shared arrays, predicts,
 * and copies the outputs into plain vectors, so a result outlives the next step. A missing output
 * ends the step with an inferenceFailed error.
 */
#include "Brookvoice/StreamingDiarization/SortformerModels.h"

#include <charconv>
#include <chrono>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Foundation/SystemInfo.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/StreamingDiarization/ModelArrays.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"

namespace brookvoice {

using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using Variant = ModelNames::Sortformer::Variant;

namespace {

// The local static is built at the first call, exactly once even with concurrent callers, which
// avoids depending on the initialization order of globals.
const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

// Uses the steady clock so that a change of the system time during a long download can't distort
// the duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Supplies the variant's name for the low-memory warning. There is no default case, so a compiler
// can point out a variant that was added to the enumeration but not here.
const char* caseName(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "fastV2";
        case Variant::fastV2_1: return "fastV2_1";
        case Variant::balancedV2: return "balancedV2";
        case Variant::balancedV2_1: return "balancedV2_1";
        case Variant::highContextV2: return "highContextV2";
        case Variant::highContextV2_1: return "highContextV2_1";
        case Variant::efficientV2_1: return "efficientV2_1";
    }
    return "";
}

// An optional sign, then decimal digits only, within the 64-bit range.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    // Steps over one sign so that the loop below sees digits alone. An empty text and a lone sign
    // both end with digitsFrom equal to the size and are refused.
    std::size_t digitsFrom = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digitsFrom == text.size()) return std::nullopt;
    for (std::size_t i = digitsFrom; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // std::from_chars accepts a minus but no plus, so a plus is skipped here: "+12" gives 12 and
    // "-5" gives -5. The earlier return has already ruled out an empty text, so there is a first
    // character to look at.
    const char* from = text.data() + (text[0] == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(from, text.data() + text.size(), value);
    // With the characters checked above, this catches mainly numbers beyond 64 bits, such as a
    // text of twenty nines.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Writes the first element through the raw pointer, so the array must hold int32 and at least one
// element. The value is narrowed from 64 to 32 bits without a check. The const reference protects
// the handle, not the numbers behind it.
void setInt32(const MLMultiArray& array, std::int64_t value) {
    static_cast<std::int32_t*>(array.dataPointer())[0] = static_cast<std::int32_t>(value);
}

}  // namespace

// The array shapes are fixed here from the configuration, which is why a later step has no need of
// it. The configuration has to agree with the sizes the model was exported with; embeddedConfig()
// reads those from the model for comparison.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<MLModel> main,
                                   double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    using platform::ml::MLMultiArrayDataType;
    chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                     MLMultiArrayDataType::float32);
    fifoArray = memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims},
                                                    MLMultiArrayDataType::float32);
    spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                        MLMultiArrayDataType::float32);
    // The three lengths are one-element int32 arrays telling the model how many frames of the
    // fixed-size inputs count, since the shapes themselves don't change from step to step.
    chunkLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto started = std::chrono::steady_clock::now();
    // Model folders load as they are: there is no separate compilation step.
    logger().info("Compiling main model...");
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    auto model = MLModel::load(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    // Becomes compilationDuration, which therefore measures the whole load.
    const double duration = secondsSince(started);
    logger().info("Models loaded in " + number_text::format("%.2f", duration) + "s");
    return SortformerModels(config, std::move(model), duration);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       ProgressHandler progressHandler, std::stop_token stop) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto started = std::chrono::steady_clock::now();
    // An explicit cache directory wins; the default is looked up only without one.
    const std::filesystem::path base =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // Must come before the file name is built, because that dereferences the variant.
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    // The hub logs the host once, and after a first failure that is neither
    // offline nor a cancellation purges the "sortformer" folder and loads once more.
    auto loaded = ModelHub::loadModels(Repo::sortformer, {file}, base, units, file, progressHandler, stop);
    auto found = loaded.find(file);
    // Covers both a result without the requested file and an entry holding a null model, so the
    // constructor below receives a real model.
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    // Unlike in load(), this time includes whatever the hub spent on downloading and on a second
    // attempt.
    const double duration = secondsSince(started);
    logger().info("Sortformer models loaded from HuggingFace in " + number_text::format("%.2f", duration) + "s");
    return SortformerModels(config, found->second, duration);
}

// Reads the host's memory and leaves the decision to the overload below, which depends on its
// arguments alone and so gives the same answer on any machine.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    return recommendedComputeUnits(config, SystemInfo::HostFacts::read().physicalMemoryBytes);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::uint64_t physicalMemoryBytes) {
    // The variant is tested for presence before it is dereferenced; a configuration without one
    // counts as not large and gets all compute units.
    const bool large = config.modelVariant &&
                       (*config.modelVariant == Variant::highContextV2 || *config.modelVariant == Variant::highContextV2_1);
    if (large && config.precision == ModelNames::Sortformer::ModelPrecision::fp16) {
        // Divides by 1024 cubed. 6442450944 bytes give 6.0 and choose the CPU; 8589934592 bytes
        // give exactly 8.0, which is not below the limit, and choose all units. A machine that
        // reports slightly less than its nominal 8 falls under the limit too.
        const double gigabytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
        if (gigabytes < 8.0) {
            logger().warning(std::string("Loading large fp16 ") + caseName(*config.modelVariant) + " head on a " +
                             number_text::format("%.1f", gigabytes) +
                             "GB device on the CPU only: preparing it for the other compute units can take "
                             "minutes on a machine this size. Use SortformerConfig.precision = .palettized for a "
                             "~330MB build, or pass computeUnits explicitly to override.");
            return MLComputeUnits::cpuOnly;
        }
    }
    return MLComputeUnits::all;
}

// All or nothing: one missing or malformed number discards the other four, so a caller never
// compares against a half-filled configuration.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto entries = mainModel->modelDescription().creatorDefinedMetadata();
    if (!entries) return std::nullopt;
    // A missing key and a text that parseDecimal refuses both come back as no value, so the caller
    // can't tell them apart.
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = entries->find(key);
        if (it == entries->end()) return std::nullopt;
        return parseDecimal(it->second);
    };
    const auto chunkLen = number("chunk_len"), left = number("chunk_left_context"),
               right = number("chunk_right_context"), fifo = number("fifo_len"), cache = number("spkcache_len");
    if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
    // Positional initialization: the order here has to follow the field order of EmbeddedConfig,
    // as all five share one type and a swap would compile.
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

// Although const, a step writes into arrays shared with every copy of this value, so two steps
// must not overlap, even on different copies.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    using platform::ml::MLMultiArrayDataType;
    // The inputs are written in full before the prediction, the data and its length together; a
    // length left over from the previous step would make the model count the wrong frames.
    model_arrays::fillFloat32(chunkArray, chunk);
    model_arrays::fillFloat32(fifoArray, fifo);
    model_arrays::fillFloat32(spkcacheArray, spkcache);
    setInt32(chunkLengthArray, chunkLength);
    setInt32(fifoLengthArray, fifoLength);
    setInt32(spkcacheLengthArray, spkcacheLength);

    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"chunk", chunkArray},
        {"chunk_lengths", chunkLengthArray},
        {"spkcache", spkcacheArray},
        {"spkcache_lengths", spkcacheLengthArray},
        {"fifo", fifoArray},
        {"fifo_lengths", fifoLengthArray}});
    const auto result = mainModel->prediction(input);

    MainModelOutput output;
    // Tries the suffixed name first and the plain one only when that yields nothing, so models
    // exported with either naming work.
    auto preds = model_arrays::output(*result, "speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = model_arrays::output(*result, "speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    output.predictions = *model_arrays::readFloat32(*preds);

    // The output must also hold an element, because value(0) is read below. An empty array under
    // the suffixed name therefore falls through to the plain name like a missing one.
    auto lengths = model_arrays::output(*result, "chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() < 1)
        lengths = model_arrays::output(*result, "chunk_pre_encoder_lengths", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() < 1)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    output.chunkLength = static_cast<std::int64_t>(lengths->value(0));

    // Three attempts in order: suffixed float32, plain float32, then the suffixed name again as
    // float16. Whichever matches, the embeddings end up as 32-bit floats, so the code using the
    // output needn't know the model's precision.
    if (auto embs = model_arrays::output(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32))
        output.chunkEmbeddings = *model_arrays::readFloat32(*embs);
    else if (auto plain = model_arrays::output(*result, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32))
        output.chunkEmbeddings = *model_arrays::readFloat32(*plain);
    else if (auto half = model_arrays::output(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16))
        output.chunkEmbeddings = *model_arrays::readFloat16(*half);
    else
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    return output;
}

}  // namespace brookvoice
