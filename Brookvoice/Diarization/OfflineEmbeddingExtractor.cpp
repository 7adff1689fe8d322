/*
 * Turns analysis windows of a recording into speaker embeddings: for each local speaker with
 * enough speech in a window, one vector from the embedding model and one PLDA vector derived from
 * it. The constructor checks both models' inputs and outputs and fixes the array shapes that the
 * later calls share. In extractEmbeddings, windows collect into an FBANK batch, each window's
 * features are paired with a weight mask per speaker for the embedding model, and the embeddings
 * collect again into PLDA batches. Results come out in window order, then speaker order. embedSpan
 * runs the same two models on one stretch of audio and skips the PLDA step.
 */
#include "Brookvoice/Diarization/OfflineEmbeddingExtractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/ModelOutputReader.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/WeightInterpolation.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

using diarization_text::format;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the last declared dimension, or the one before it when the last is below 1, and gives up
// after that one step back. For example {1, 1, 160000} gives 160000, {1, 589, 0} gives 589, and
// {0, 0} gives the fallback.
std::int64_t resolveElementCount(const MLMultiArrayConstraint* constraint, std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    Shape shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    shape.pop_back();
    if (shape.empty()) return fallback;
    return shape.back() > 0 ? shape.back() : fallback;
}

// Gives the rank the model declares, or 0 when it declares none. The sources are tried in the same
// order as in sanitizedShape, so a fallback built from this rank has an entry for each dimension
// that function may have to fill.
std::size_t dimensionHint(const MLMultiArrayConstraint* constraint) {
    if (!constraint) return 0;
    if (!constraint->enumeratedShapes.empty() && !constraint->enumeratedShapes.front().empty())
        return constraint->enumeratedShapes.front().size();
    if (!constraint->shape.empty()) return constraint->shape.size();
    return constraint->ranges.size();
}

// Past its end the fallback repeats its last entry, and an empty fallback counts as all ones, so a
// declared shape of higher rank than the fallback can still be filled.
std::int64_t fallbackEntry(const Shape& fallback, std::size_t i) {
    if (i < fallback.size()) return fallback[i];
    if (!fallback.empty()) return fallback.back();
    return 1;
}

// Keeps declared dimensions of 1 or more and replaces the others from the fallback at the same
// position, with 1 as the floor. For example {0, 1, 0} with fallback {1, 1, 160000} becomes {1, 1,
// 160000}. An empty shape takes the whole fallback, so the rank comes from the model whenever it
// declares one.
Shape sanitizedShape(const Shape& shape, const Shape& fallback) {
    Shape out;
    if (shape.empty()) {
        for (auto v : fallback) out.push_back(std::max<std::int64_t>(v, 1));
        return out;
    }
    for (std::size_t i = 0; i < shape.size(); ++i)
        out.push_back(std::max<std::int64_t>(shape[i] >= 1 ? shape[i] : fallbackEntry(fallback, i), 1));
    return out;
}

// Settles on one concrete shape from whatever the model declares: the first enumerated shape, else
// the default shape, else the lower bound of each range. A range's lower bound below 1 is replaced
// like an unset dimension. With nothing declared the fallback is used alone.
Shape sanitizedShape(const MLMultiArrayConstraint* constraint, const Shape& fallback) {
    if (constraint) {
        if (!constraint->enumeratedShapes.empty() && !constraint->enumeratedShapes.front().empty())
            return sanitizedShape(constraint->enumeratedShapes.front(), fallback);
        if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
        if (!constraint->ranges.empty()) {
            Shape out;
            for (std::size_t i = 0; i < constraint->ranges.size(); ++i) {
                const auto lower = constraint->ranges[i].first;
                out.push_back(std::max<std::int64_t>(lower >= 1 ? lower : fallbackEntry(fallback, i), 1));
            }
            return out;
        }
    }
    return sanitizedShape(Shape{}, fallback);
}

std::string joinShape(const Shape& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00D7" : "") + std::to_string(shape[i]);
    return text;
}

// Writes n values into the first n logical elements of a float32 array,
// row by row through its strides (aligned arrays pad their rows).
void writeLeading(const platform::ml::MLMultiArray& array, const float* source, std::int64_t n) {
    // The callers pass a minimum of several lengths, so n can be zero for an empty source; nothing
    // is read or written then.
    if (n <= 0) return;
    auto* storage = static_cast<float*>(array.dataPointer());
    if (array.isContiguous() || array.shape().size() < 2) {
        std::memcpy(storage, source, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    // Only the last dimension is treated as a row that is unbroken in memory. With rows of 100 and
    // n = 250 the loop copies 100, 100 and 50 values, asking storageOffset where logical elements
    // 0, 100 and 200 start. One single memcpy here would write values into the padding and shift
    // each later row.
    const std::int64_t row = array.shape().back();
    for (std::int64_t start = 0; start < n; start += row) {
        const std::int64_t count = std::min(row, n - start);
        std::memcpy(storage + array.storageOffset(start), source + start, static_cast<std::size_t>(count) * sizeof(float));
    }
}

// Clears the storage extent rather than the logical count, so the padding between rows is zeroed
// as well. The prepare methods rely on this: they write only the leading values and leave the rest
// at zero.
void zeroFill(const platform::ml::MLMultiArray& array) {
    std::memset(array.dataPointer(), 0,
                static_cast<std::size_t>(array.storageExtent()) * platform::ml::elementSize(array.dataType()));
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const AppLogger& profilingLogger() {
    static const AppLogger logger("OfflineEmbedding");
    return logger;
}

// Sends the line to standard error in one write, newline included, and flushes it at once. A
// failed write only leads to a warning in the log, so profiling output can't make an extraction
// fail.
void emitProfileLog(const std::string& message) {
    const std::string line = "[Profiling] " + message + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
        profilingLogger().warning("Failed to write profiling log: standard error is not writable");
}

// What must be remembered about a window while its audio waits in the FBANK batch. Entry i belongs
// to the audio array at index i, so both lists have to grow and be cleared together.
struct ChunkBatchInfo {
    std::int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    FloatMatrix speakerWeights;
};

// The mask as it was before resampling, with the embedding the model gave for it. Later masks of
// the same local speaker index are compared with this one to decide whether the model run can be
// skipped.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

}  // namespace

// Both models are checked here, so a model with a missing input or output is refused at
// construction rather than in the middle of a recording. The parameters share their names with the
// members and have been moved from by the time the body runs, which is why the body reads the
// members through this->.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(Model fbankModel, Model embeddingModel, PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel(std::move(fbankModel)),
      embeddingModel(std::move(embeddingModel)),
      pldaTransform(std::move(pldaTransform)),
      config(std::move(config)),
      logger("OfflineEmbedding"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs and then throws, so none of the checks below continues past a failure; the iterators
    // and model pointers used after each check depend on that.
    auto fail = [&](const std::string& message) {
        logger.error(message);
        throw OfflineDiarizationError::modelNotLoaded(message);
    };
    if (!this->fbankModel || !this->embeddingModel) fail("FBANK or embedding model is missing");
    const std::int64_t window = this->config.samplesPerWindow();
    const auto& fbankDescription = this->fbankModel->modelDescription();
    const auto& embeddingDescription = this->embeddingModel->modelDescription();

    auto audio = fbankDescription.inputDescriptionsByName.find(fbankInputName);
    if (audio == fbankDescription.inputDescriptionsByName.end())
        fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const MLMultiArrayConstraint* audioConstraint = &audio->second.multiArrayConstraint;
    // The number of samples written per window is the smaller of the model's size and the
    // configured window, and at least 1. If the model declares 160000 and the window is 80000,
    // this is 80000 while the array keeps its declared 160000, and the second half stays zero.
    audioSampleCount = std::max<std::int64_t>(std::min(resolveElementCount(audioConstraint, window), window), 1);
    // The fallback is all ones with the sample count last, with at least three dimensions. A model
    // that declares no shape at all therefore gets {1, 1, audioSampleCount}.
    Shape audioFallback(std::max<std::size_t>(dimensionHint(audioConstraint), 3), 1);
    audioFallback.back() = audioSampleCount;
    fbankInputShape = sanitizedShape(audioConstraint, audioFallback);

    if (!fbankDescription.outputDescriptionsByName.count(fbankOutputName))
        fail("FBANK model missing `fbank_features` multiarray output");
    if (!embeddingDescription.inputDescriptionsByName.count(fbankFeatureName))
        fail("Embedding model missing `fbank_features` multiarray input");
    auto weights = embeddingDescription.inputDescriptionsByName.find(weightInputName);
    if (weights == embeddingDescription.inputDescriptionsByName.end())
        fail("Embedding model missing `weights` multiarray input");
    const MLMultiArrayConstraint* weightConstraint = &weights->second.multiArrayConstraint;
    // This is the mask length the embedding model expects, with 589 used when the model doesn't
    // declare one. It needn't match the frame count of the segmentation windows, since masks of
    // another length are resampled to it.
    weightFrameCount = std::max<std::int64_t>(resolveElementCount(weightConstraint, 589), 1);
    Shape weightFallback(std::max<std::size_t>(dimensionHint(weightConstraint), 2), 1);
    weightFallback.back() = weightFrameCount;
    weightInputShape = sanitizedShape(weightConstraint, weightFallback);

    // Keeps the configured batch size within 1 to 32: 0 becomes 1 and 50 becomes 32. The same
    // limit later sizes both the FBANK and the PLDA batches.
    modelBatchLimit = std::min<std::int64_t>(std::max<std::int64_t>(this->config.embedding.batchSize, 1), 32);
    if (!embeddingDescription.outputDescriptionsByName.count(embeddingOutputName))
        fail("Embedding model missing `embedding` multiarray output");

    logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" + joinShape(fbankInputShape) +
                 "] \u2192 " + fbankOutputName + "; embedding consumes " + fbankFeatureName + " + " + weightInputName +
                 "[" + joinShape(weightInputShape) + "] (frames=" + std::to_string(weightFrameCount) +
                 "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

// Copies one window into a zeroed array of the model's input shape. The count is the least of the
// array's size, audioSampleCount and the samples given, so a short window is followed by zeros and
// a long one is cut at its end. As the samples are copied, the caller may refill its buffer right
// after.
platform::ml::MLMultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer,
                                                                        std::int64_t length) const {
    MLMultiArray array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    zeroFill(array);
    const std::int64_t n = std::min({array.count(), audioSampleCount, length});
    writeLeading(array, chunkPointer, n);
    return array;
}

// Lays a mask out for the embedding model in the same way as the audio. Callers pass masks already
// resampled to weightFrameCount; a shorter one would leave its last frames at weight zero.
platform::ml::MLMultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    MLMultiArray array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
    zeroFill(array);
    const std::int64_t n = std::min({array.count(), weightFrameCount, static_cast<std::int64_t>(weights.size())});
    writeLeading(array, weights.data(), n);
    return array;
}

// Runs the windows through the FBANK model in one call and returns their features in input order.
// Callers match features to windows by index alone, so a result count that differs, or a result
// without the feature output, throws instead of leaving a gap that would shift the later windows.
std::vector<platform::ml::MLMultiArray> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<MLMultiArray>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<const MLFeatureProvider>> inputs;
    inputs.reserve(audioArrays.size());
    for (const auto& array : audioArrays)
        inputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{fbankInputName, MLFeatureValue(array)}}));
    auto results = fbankModel->predictions(inputs);
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    std::vector<MLMultiArray> features;
    features.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto value = results[i] ? results[i]->featureValue(fbankOutputName) : std::nullopt;
        if (!value || !value->multiArrayValue())
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        features.push_back(value->multiArrayValue());
    }
    return features;
}

// A batch of one, so that a single array passes through the same output checks as a full batch.
platform::ml::MLMultiArray OfflineEmbeddingExtractor::runFbankModel(const MLMultiArray& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

// Runs one mask against one window's features; the features are shared by all speakers of the
// window, and only the weights change between calls. A missing output throws, while an output with
// no elements gives an empty vector.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MLMultiArray& fbankFeatures,
                                                                const MLMultiArray& weightsArray) const {
    ZeroCopyDiarizerFeatureProvider input(
        {{fbankFeatureName, MLFeatureValue(fbankFeatures)}, {weightInputName, MLFeatureValue(weightsArray)}});
    auto output = embeddingModel->prediction(input);
    auto value = output ? output->featureValue(embeddingOutputName) : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
    const MLMultiArray& array = value->multiArrayValue();
    if (array.count() == 0) return {};
    return readModelFloats(array, "Embedding model " + embeddingOutputName);
}

// Sends silence and an all-zero mask through both models once and drops the result, so first-use
// costs fall before the timed work. It may throw; extractEmbeddings catches that and goes on.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    MLMultiArray audio = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
    zeroFill(audio);
    MLMultiArray features = runFbankModel(audio);
    MLMultiArray weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f));
    runEmbeddingModel(features, weights);
}

// Reads the stream to its end and returns a record for each speaker mask that passes the checks.
// Windows wait in pendingInputs and pendingInfos until an FBANK batch is full, and embeddings wait
// in pendingEmbeddings and pendingRecords until a PLDA batch is full. An exception after the
// warmup, cancellation included, ends the call without partial results.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& stream,
                                                                         std::stop_token stop) const {
    std::vector<TimedEmbedding> results;
    results.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(config.embedding.batchSize, 1)));
    // P is the number of embeddings that triggers a PLDA batch and B the number of windows that
    // triggers an FBANK batch. One window can add several embeddings, so the two fill at different
    // rates and embeddings may carry over from one FBANK batch to the next.
    const std::size_t P =
        static_cast<std::size_t>(std::max<std::int64_t>(std::min(modelBatchLimit, config.embedding.batchSize), 1));
    const std::size_t B = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit, 32));
    const std::int64_t W = config.samplesPerWindow();
    const std::int64_t N = audioSource.sampleCount();
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowDuration = config.segmentation.windowDurationSeconds;
    const EmbeddingSkipStrategy strategy = config.embedding.skipStrategy;
    const bool skipping = strategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(W, 0)), 0.0f);

    // A warmup failure is only logged. If the model really can't run, the first real batch throws
    // the error to the caller.
    try {
        performEmbeddingWarmup();
    } catch (const std::exception& error) {
        logger.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }

    std::vector<MLMultiArray> pendingInputs;
    std::vector<ChunkBatchInfo> pendingInfos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<TimedEmbedding> pendingRecords;
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    std::int64_t windows = 0, evaluations = 0, valid = 0, fallbackMasks = 0, emptyMasks = 0, skipped = 0;
    std::int64_t fbankBatches = 0, pldaBatches = 0;
    double activeFrameSum = 0;
    Clock::duration fbankTotal{}, maskPrepTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};

    // Projects the waiting embeddings in one call and completes their records. Row i belongs to
    // record i, so the sizes are compared before anything is moved, and both lists are cleared
    // together to keep them in step.
    auto flush = [&] {
        auto started = Clock::now();
        auto rows = pldaTransform.transform(pendingEmbeddings, stop);
        pldaTotal += Clock::now() - started;
        ++pldaBatches;
        if (rows.size() != pendingRecords.size())
            throw OfflineDiarizationError::processingFailed(
                "PldaRho batch size mismatch (expected " + std::to_string(pendingRecords.size()) + ", got " +
                std::to_string(rows.size()) + ")");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            pendingRecords[i].rho128 = std::move(rows[i]);
            results.push_back(std::move(pendingRecords[i]));
        }
        pendingEmbeddings.clear();
        pendingRecords.clear();
    };

    // Turns one window's speaker masks and FBANK features into pending records. The speaker count
    // comes from the first row, and shorter rows are refused because the loops below index each
    // row up to that count.
    auto windowStep = [&](const ChunkBatchInfo& info, const MLMultiArray& features) {
        const std::size_t F = info.speakerWeights.size();
        const std::size_t S = F > 0 ? info.speakerWeights[0].size() : 0;
        if (F == 0 || S == 0) return;
        for (const auto& row : info.speakerWeights)
            if (row.size() < S)
                throw OfflineDiarizationError::processingFailed("Segmentation window " +
                                                                std::to_string(info.chunkIndex) + " is not rectangular");
        const double frameDuration = info.frameDuration;
        // The minimum duration expressed in frames, rounded up: 1.0 s with frames of 0.017 s is
        // 58.8, so 59. The bound of 9.0e18 is tested before the cast because a double too large
        // for a 64-bit integer can't be converted. A frame duration of zero or less leaves the
        // minimum at one frame.
        std::int64_t minFrames = 1;
        if (frameDuration > 0) {
            const double frames = std::ceil(config.embedding.minSegmentDurationSeconds / frameDuration);
            minFrames = std::max<std::int64_t>(frames < 9.0e18 ? static_cast<std::int64_t>(frames) : INT64_MAX, 1);
        }
        // Marks the frames where at least two local speakers are active. It is worked out once per
        // window since it doesn't depend on the speaker being handled, and stays all false when
        // overlap isn't excluded.
        std::vector<bool> overlapped(F, false);
        if (config.embedding.excludeOverlap)
            for (std::size_t f = 0; f < F; ++f) {
                int active = 0;
                for (std::size_t s = 0; s < S; ++s)
                    if (info.speakerWeights[f][s] > 0.001f) ++active;
                overlapped[f] = active >= 2;
            }
        evaluations += static_cast<std::int64_t>(S);
        for (std::size_t s = 0; s < S; ++s) {
            auto maskStart = Clock::now();
            std::vector<float> raw(F);
            float rawTotal = 0;
            for (std::size_t f = 0; f < F; ++f) {
                raw[f] = info.speakerWeights[f][s];
                rawTotal += raw[f];
            }
            // Written as a negated comparison so that a NaN total is skipped along with a zero
            // one.
            if (!(rawTotal > 0)) {
                ++emptyMasks;
                maskPrepTotal += Clock::now() - maskStart;
                continue;
            }
            std::vector<float> clean = raw;
            if (config.embedding.excludeOverlap)
                for (std::size_t f = 0; f < F; ++f)
                    if (overlapped[f]) clean[f] = 0;
            float cleanTotal = 0;
            for (float v : clean) cleanTotal += v;
            // The non-overlapped weight must reach a fifth of the window, or the speaker gets no
            // embedding here. This test comes before the fallback to the full mask, so a speaker
            // heard almost only in overlap is dropped and not rescued by it.
            if (cleanTotal < 0.2f * static_cast<float>(F)) {
                ++emptyMasks;
                maskPrepTotal += Clock::now() - maskStart;
                continue;
            }
            std::vector<float> chosen;
            float chosenTotal;
            // Between the two limits the full mask, overlap included, is used to reach more
            // speech. With 100 frames and a minimum of 30, a clean total of 15 is dropped above,
            // 25 uses the full mask, and 35 uses the clean one.
            if (cleanTotal < static_cast<float>(minFrames)) {
                ++fallbackMasks;
                chosen = std::move(raw);
                chosenTotal = rawTotal;
            } else {
                chosen = std::move(clean);
                chosenTotal = cleanTotal;
            }
            if (!(chosenTotal > 0)) {
                ++emptyMasks;
                maskPrepTotal += Clock::now() - maskStart;
                continue;
            }
            auto resampleStart = Clock::now();
            maskPrepTotal += resampleStart - maskStart;
            std::vector<float> weights;
            // Converts the mask from segmentation frames to the embedding model's frames. The
            // chosen mask itself is kept, since the similarity test, the frame range and the
            // record below all work in segmentation frames.
            if (!chosen.empty() && weightFrameCount > 0) {
                if (static_cast<std::int64_t>(chosen.size()) == weightFrameCount)
                    weights = chosen;
                else
                    weights = WeightInterpolation::InterpolationCoefficients(static_cast<std::int64_t>(F), weightFrameCount)
                                  .interpolate(chosen);
            }
            float weightSum = 0;
            for (float v : weights) weightSum += v;
            // Resampling can leave nothing to weight by, so the total is tested again before the
            // model is run on it.
            if (weights.empty() || !(weightSum > 0)) {
                ++emptyMasks;
                resampleTotal += Clock::now() - resampleStart;
                continue;
            }
            bool reuse = false;
            // Compares the mask with the cached one for the same local speaker index by cosine
            // similarity. Masks {1,1,0,0} and {1,1,1,0} give 2 / (1.414 x 1.732) = 0.816, so a
            // threshold of 0.8 reuses the embedding. Where no similarity can be computed, because
            // the lengths differ or a norm is zero, only a threshold of zero or less allows reuse.
            if (skipping) {
                auto cached = cache.find(static_cast<std::int64_t>(s));
                if (cached != cache.end()) {
                    const auto& old = cached->second.mask;
                    if (old.size() == chosen.size() && !chosen.empty()) {
                        float dot = 0, a = 0, b = 0;
                        for (std::size_t i = 0; i < chosen.size(); ++i) {
                            dot += chosen[i] * old[i];
                            a += chosen[i] * chosen[i];
                            b += old[i] * old[i];
                        }
                        const float denominator = std::sqrt(a) * std::sqrt(b);
                        reuse = denominator > 0 ? dot / denominator >= strategy.threshold : strategy.threshold <= 0;
                    } else {
                        reuse = strategy.threshold <= 0;
                    }
                }
            }
            auto embeddingStart = Clock::now();
            resampleTotal += embeddingStart - resampleStart;
            std::vector<float> embedding;
            if (reuse) {
                ++skipped;
                embedding = cache[static_cast<std::int64_t>(s)].embedding;
            } else {
                MLMultiArray weightArray = prepareWeightsInput(weights);
                embedding = runEmbeddingModel(features, weightArray);
                embeddingTotal += Clock::now() - embeddingStart;
                // The cache is replaced only after a real model run. A reused embedding leaves the
                // old mask in place, so the next comparison is still with the mask that produced
                // the embedding, and small changes can't add up unnoticed over several windows.
                if (skipping) cache[static_cast<std::int64_t>(s)] = {chosen, embedding};
            }
            // Finds the first and last active frames of the chosen mask; gaps between them are not
            // split into separate records. If no single frame exceeds 0.001 the range falls back
            // to frame 0.
            std::int64_t first = -1, last = -1;
            for (std::size_t f = 0; f < chosen.size(); ++f)
                if (chosen[f] > 0.001f) {
                    if (first < 0) first = static_cast<std::int64_t>(f);
                    last = static_cast<std::int64_t>(f);
                }
            if (first < 0) first = last = 0;
            ++valid;
            activeFrameSum += chosenTotal;
            TimedEmbedding record;
            record.chunkIndex = info.chunkIndex;
            record.speakerIndex = static_cast<std::int64_t>(s);
            record.startFrame = first;
            record.endFrame = last;
            record.frameWeights = chosen;
            // endFrame is inclusive, so the end time uses the frame after it. With an offset of 10
            // s, frames of 0.02 s and a range of 50 to 99, the record runs from 11.0 s to 12.0 s.
            record.startTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(first);
            record.endTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(last + 1);
            // The record takes a copy because the next line moves the embedding into the PLDA
            // batch. Swapping the two would store an empty vector in the record.
            record.embedding256 = embedding;
            pendingEmbeddings.push_back(std::move(embedding));
            pendingRecords.push_back(std::move(record));
            if (pendingEmbeddings.size() >= P) flush();
        }
    };

    // Runs the waiting windows through the FBANK model, then handles them one by one in the order
    // they arrived. Both window lists are cleared at the end, ready for the next batch.
    auto fbankBatchStep = [&] {
        auto started = Clock::now();
        auto features = runFbankBatch(pendingInputs);
        fbankTotal += Clock::now() - started;
        ++fbankBatches;
        if (features.size() != pendingInfos.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(pendingInfos.size()) + ")");
        for (std::size_t i = 0; i < pendingInfos.size(); ++i) windowStep(pendingInfos[i], features[i]);
        // Limits reuse to windows of the same FBANK batch, so the first mask of each speaker index
        // in a new batch always goes through the model.
        if (skipping) cache.clear();
        pendingInputs.clear();
        pendingInfos.clear();
    };

    while (auto chunk = stream.next()) {
        platform::throwIfCancelled(stop);
        const std::size_t F = chunk->speakerWeights.size();
        if (F == 0) continue;
        // Windows without a usable frame duration spread their frames evenly over the window: 10 s
        // with 500 frames gives 0.02 s. An offset that isn't finite is replaced by the window
        // index times the window length, as if windows didn't overlap.
        const double frameDuration =
            chunk->frameDuration > 0 ? chunk->frameDuration : windowDuration / static_cast<double>(F);
        const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                                  ? chunk->chunkOffsetSeconds
                                  : windowDuration * static_cast<double>(chunk->chunkIndex);
        double startSample = std::round(offset * sampleRate);
        // Clamped while still a double, so the cast below stays within the recording. A window
        // that starts at or past the end then has no samples and is left out.
        startSample = std::min(std::max(startSample, 0.0), static_cast<double>(N));
        const std::int64_t start = static_cast<std::int64_t>(startSample);
        const std::int64_t end = std::min(N, start + W);
        if (end <= start) continue;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        audioSource.copySamples(buffer.data(), start, W);
        // Only the samples inside the recording are passed on. With 100000 samples, a window of
        // 160000 and a start at 60000, the length is 40000 and the rest of the model input stays
        // zero.
        pendingInputs.push_back(prepareFbankInput(buffer.data(), end - start));
        ++windows;
        pendingInfos.push_back({chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
        if (pendingInputs.size() >= B) fbankBatchStep();
    }
    // The last partial FBANK batch has to run first, since it can add embeddings that the final
    // PLDA batch must include.
    if (!pendingInputs.empty()) fbankBatchStep();
    if (!pendingEmbeddings.empty()) flush();

    if (valid == 0) {
        logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" +
                     format("%.2f", activeFrameSum / static_cast<double>(valid)) + ", fallbackMasks=" +
                     std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) + ")");
    }
    if (windows > 0) {
        // Averages in milliseconds, giving 0 when nothing was counted, so a run without valid
        // masks doesn't divide by zero. The valid count includes reused embeddings, so the
        // embedding time per valid mask drops as more model runs are skipped.
        auto per = [](Clock::duration total, std::int64_t count) {
            return count > 0 ? milliseconds(total) / static_cast<double>(count) : 0.0;
        };
        std::string line =
            "Embedding timings: fbankTotal=" + format("%.2f", milliseconds(fbankTotal)) + "ms (perWindow=" +
            format("%.3f", per(fbankTotal, windows)) + "ms), maskPrepTotal=" + format("%.2f", milliseconds(maskPrepTotal)) +
            "ms (perEval=" + format("%.3f", per(maskPrepTotal, evaluations)) + "ms), resampleTotal=" +
            format("%.2f", milliseconds(resampleTotal)) + "ms (perValid=" + format("%.3f", per(resampleTotal, valid)) +
            "ms), embeddingTotal=" + format("%.2f", milliseconds(embeddingTotal)) + "ms (perValid=" +
            format("%.3f", per(embeddingTotal, valid)) + "ms), pldaTotal=" + format("%.2f", milliseconds(pldaTotal)) +
            "ms (perValid=" + format("%.3f", per(pldaTotal, valid)) + "ms), batches(fbank=" +
            std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped >= 1) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(valid);
        logger.debug(line);
        emitProfileLog(line);
    }
    return results;
}

// Feeds a finished segmentation through the streaming version, so both give their results by the
// same path. Windows without speaker weights are left out but the others keep their original
// index, so chunkIndex still points into the segmentation. A missing offset is replaced by the
// index times the window length.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    ArrayAudioSampleSource source(audio);
    SegmentationChunkStream stream;
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        if (i >= static_cast<std::int64_t>(segmentation.speakerWeights.size()) ||
            segmentation.speakerWeights[static_cast<std::size_t>(i)].empty())
            continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        chunk.chunkOffsetSeconds = i < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
                                       ? segmentation.chunkOffsets[static_cast<std::size_t>(i)]
                                       : config.segmentation.windowDurationSeconds * static_cast<double>(i);
        chunk.frameDuration = segmentation.frameDuration;
        if (i < static_cast<std::int64_t>(segmentation.logProbs.size()))
            chunk.logProbs = segmentation.logProbs[static_cast<std::size_t>(i)];
        chunk.speakerWeights = segmentation.speakerWeights[static_cast<std::size_t>(i)];
        stream.yield(std::move(chunk));
    }
    // The reading loop ends only when the stream has nothing more to give, so the stream is
    // finished before it is handed over.
    stream.finish();
    return extractEmbeddings(source, stream, stop);
}

// Embeds the audio between two times, treating all of it as one speaker. The span is clamped to
// the recording and must hold at least one sample, or the call throws. Past one window's length
// only the first window's worth is used. The result is the embedding model's own vector, without
// PLDA projection.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const double sr = static_cast<double>(config.segmentation.sampleRate);
    const double s = std::round(startSeconds * sr), e = std::round(endSeconds * sr);
    const double count = static_cast<double>(audioSource.sampleCount());
    const double start = std::max(s, 0.0);
    const double end = std::min(count, e);
    const std::int64_t W = config.samplesPerWindow();
    const double span = end - start;
    if (!(span >= 1))
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                        diarization_text::shortest(startSeconds) + "s, " +
                                                        diarization_text::shortest(endSeconds) + "s)");
    const std::int64_t n = std::min(static_cast<std::int64_t>(span), W);
    std::vector<float> buffer(static_cast<std::size_t>(W), 0.0f);
    audioSource.copySamples(buffer.data(), static_cast<std::int64_t>(start), n);
    MLMultiArray features = runFbankModel(prepareFbankInput(buffer.data(), n));
    // Gives weight 1 to the share of mask frames that the audio covers and 0 to the padding after
    // it. With 40000 of 160000 samples and 589 frames that is 147.25, so 147 frames. At least one
    // frame stays active, as a very short span would otherwise round to an all-zero mask.
    std::int64_t active = static_cast<std::int64_t>(
        std::round(static_cast<double>(n) / static_cast<double>(W) * static_cast<double>(weightFrameCount)));
    active = std::max<std::int64_t>(std::min(active, weightFrameCount), 1);
    std::vector<float> weights(static_cast<std::size_t>(weightFrameCount), 0.0f);
    std::fill(weights.begin(), weights.begin() + active, 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(weights));
}

}  // namespace brookvoice
