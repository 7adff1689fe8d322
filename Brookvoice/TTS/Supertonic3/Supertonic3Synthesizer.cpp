/*
 * Turns one chunk of text into samples by running four models in turn. The duration predictor
 * comes first because its seconds set the size of the noise; the text encoder supplies the
 * embedding, the vector estimator refines the noise step by step, and the vocoder makes the
 * waveform, which is cut to the predicted duration. infer() keeps its working data in locals and
 * asks the store for each model when it needs it, so an unload() half-way makes a later stage
 * throw. The helpers turn library exceptions into Supertonic3Error values that name the stage or
 * the shape.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

namespace {

using Array = platform::ml::MLMultiArray;
using Shape = std::vector<std::int64_t>;
using Model = std::shared_ptr<platform::ml::MLModel>;
using Inputs = std::map<std::string, Array>;

// Milliseconds spent in model predictions by this thread, summed over all synthesizers and never
// reset. To time one call, take the difference of two readings on the thread that runs it.
thread_local double predictionTime = 0;

// Writes {1, 3, 128} as "[1, 3, 128]" for error texts.
std::string shapeText(const Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// Takes the array maker as a parameter so that both element types share one translation of errors,
// which adds the shape and the number of values.
template <class Make, class Values>
Array wrapped(Make make, const Values& values, const Shape& shape) {
    try {
        return make(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", shapeText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

Array makeFloat32(const std::vector<float>& values, const Shape& shape) {
    return wrapped(&Supertonic3MultiArray::makeFloat32, values, shape);
}

Array makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
    return wrapped(&Supertonic3MultiArray::makeInt32, values, shape);
}

// Building the inputs and running the model fail with different texts under the same stage name,
// which shows which of the two went wrong. Only the model run is timed.
std::shared_ptr<platform::ml::MLFeatureProvider> predict(const std::string& stage, const Model& model,
                                                         const Inputs& inputs) {
    std::unique_ptr<platform::ml::MLDictionaryFeatureProvider> provider;
    try {
        provider = std::make_unique<platform::ml::MLDictionaryFeatureProvider>(inputs);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        auto output = model->prediction(*provider);
        predictionTime += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return output;
    } catch (const std::exception& error) {
        // A failed prediction counts towards the time as well.
        predictionTime += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

Array output(const std::shared_ptr<platform::ml::MLFeatureProvider>& provider, const std::string& stage,
             const std::string& name) {
    auto value = provider->featureValue(name);
    // An absent output and one that is not an array give the same error.
    if (!value || !value->multiArrayValue())
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return value->multiArrayValue();
}

// Gives the estimator's output the shape and type of its input, so it can be fed back in. The
// element count must match: {1, 4, 8} needs 32 values. An array that already fits is returned
// without copying its values; others are rebuilt as float32.
Array reshape(const Array& array, const Shape& shape) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    if (array.count() != count)
        throw Supertonic3Error::invalidTensorShape("vector_estimator", shapeText(shape),
                                                   "count=" + std::to_string(array.count()));
    if (array.shape() == shape && array.dataType() == platform::ml::MLMultiArrayDataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(array), shape);
}

// Sets the first dimension to 1 and keeps the rest: {2, 8, 16} becomes {1, 8, 16}. An empty or
// one-dimensional list becomes {1}.
Shape styleShape(const std::vector<std::int64_t>& dims) {
    Shape shape{1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor)
    : store_(std::move(store)), processor_(std::move(processor)) {}

double Supertonic3Synthesizer::predictionMilliseconds() { return predictionTime; }

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style,
                                                             std::int64_t totalSteps, float speed) const {
    // The denoising loop runs a count of steps: a negative one is refused
    // before any model runs.
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "total steps " + std::to_string(totalSteps) + " is below 0");

    // 1–2. Text tensors.
    const auto encoded = processor_.encode({text}, {language});
    // Makes the front() calls below valid, since front() on an empty list is undefined.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
    const auto& idRow = encoded.ids.front();
    std::vector<std::int32_t> ids(idRow.size());
    // The character table holds 64-bit numbers but the models take 32-bit ids. Clamping turns
    // 3000000000 into 2147483647, where a plain cast would make it negative.
    for (std::size_t i = 0; i < idRow.size(); ++i)
        ids[i] = std::int32_t(std::clamp<std::int64_t>(idRow[i], std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max()));
    const std::int64_t n = std::int64_t(ids.size());
    const Array textIds = makeInt32(ids, {1, n});
    const Array textMask = makeFloat32(encoded.mask.front().front(), {1, 1, n});

    // 3. Style tensors.
    const Array styleTtl = makeFloat32(style.ttlValues, styleShape(style.ttlDims));
    const Array styleDp = makeFloat32(style.dpValues, styleShape(style.dpDims));

    // 4. Duration, scaled by the speed.
    const Model durationPredictor = store_->durationPredictor();
    const auto dpOut = predict("duration_predictor", durationPredictor,
                               {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    std::vector<float> durations = Supertonic3MultiArray::extractFloats(output(dpOut, "duration_predictor", "duration"));
    // Keeps the divisor above zero. A speed that is not a number fails the comparison and also
    // becomes 0.05.
    const float s = speed > 0.05f ? speed : 0.05f;
    for (float& d : durations) {
        // A higher speed shortens the speech: 3 s at speed 1.5 becomes 2 s. The lower bound of
        // 0.05 s also replaces a NaN, which fails the comparison, so only positive infinity
        // reaches the check below.
        const float scaled = d / s;
        d = scaled > 0.05f ? scaled : 0.05f;
        // A duration that is not a finite number would size the latent and
        // the sample count from nothing.
        if (!std::isfinite(d))
            throw Supertonic3Error::inferenceFailed("duration_predictor", "duration is not a finite number");
    }

    // 5. Text embedding.
    const Model textEncoder = store_->textEncoder();
    const auto teOut =
        predict("text_encoder", textEncoder, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const Array textEmb = output(teOut, "text_encoder", "text_emb");

    // 6. Noise.
    const Supertonic3Config config = store_->config();
    const auto latent = Supertonic3LatentSampler::sampleNoisyLatent(
        durations, config.ae.sampleRate, config.ae.baseChunkSize, config.ttl.chunkCompressFactor, config.ttl.latentDim);
    // The latent is stored channel after channel: position t of channel c is at c * L + t.
    const std::int64_t channels = latent.channels, L = latent.length;

    // 7–8. Model choice and padding.
    const auto [vectorEstimator, P] = store_->vectorEstimator(L);
    // Both the padding and the cropping copy L values per channel and rely on P being at least L.
    if (P < L)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "padded length " + std::to_string(P) +
                                                                        " is shorter than the latent length " +
                                                                        std::to_string(L));
    const Shape latentShape{1, channels, P};
    Array current, latentMask;
    if (P == L) {
        current = makeFloat32(latent.noisyLatent, latentShape);
        latentMask = makeFloat32(latent.latentMask, {1, 1, P});
    } else {
        // Zeros go after each channel, not at the end of the whole list, because every row start
        // moves from c * L to c * P. With L = 200 and P = 256, channel 1 moves from 200..399 to
        // 256..455, and 456..511 stay zero.
        std::vector<float> padded(std::size_t(channels * std::max<std::int64_t>(P, 0)), 0.0f);
        for (std::int64_t c = 0; c < channels; ++c)
            std::copy_n(latent.noisyLatent.begin() + c * L, std::min(L, P), padded.begin() + c * P);
        std::vector<float> mask = latent.latentMask;
        // The added positions get mask 0, which marks them as padding for the estimator.
        mask.resize(std::size_t(std::max<std::int64_t>(P, 0)), 0.0f);
        current = makeFloat32(padded, latentShape);
        latentMask = makeFloat32(mask, {1, 1, P});
    }

    // 9. Denoising.
    const Array totalStep = makeFloat32({float(totalSteps)}, {1});
    // Steps count from 0 to totalSteps - 1, and each takes the previous step's output as its noisy
    // latent while the other inputs except current_step stay the same. With 0 steps the noise goes
    // on to the vocoder unchanged.
    for (std::int64_t i = 0; i < totalSteps; ++i) {
        const auto veOut = predict("vector_estimator", vectorEstimator,
                                   {{"noisy_latent", current},
                                    {"text_emb", textEmb},
                                    {"style_ttl", styleTtl},
                                    {"latent_mask", latentMask},
                                    {"text_mask", textMask},
                                    {"current_step", makeFloat32({float(i)}, {1})},
                                    {"total_step", totalStep}});
        current = reshape(output(veOut, "vector_estimator", "denoised_latent"), latentShape);
    }

    // 10. Cropping back to the latent length.
    if (P != L) {
        // Undoes the padding row by row: with L = 200 and P = 256, channel 1 returns from 256..455
        // to 200..399. The vocoder therefore receives no padded positions.
        const std::vector<float> values = Supertonic3MultiArray::extractFloats(current);
        std::vector<float> cropped(std::size_t(channels * L));
        for (std::int64_t c = 0; c < channels; ++c)
            std::copy_n(values.begin() + c * P, L, cropped.begin() + c * L);
        current = makeFloat32(cropped, {1, channels, L});
    }

    // 11. Waveform.
    const Model vocoder = store_->vocoder();
    const auto vocOut = predict("vocoder", vocoder, {{"latent", current}});
    std::vector<float> wav = Supertonic3MultiArray::extractFloats(output(vocOut, "vocoder", "wav"));

    // 12. Trimming to the predicted duration.
    const float d = durations.empty() ? 0.0f : durations.front();
    // Seconds to samples: 2 s at 44100 Hz is 88200.
    const float target = d * float(config.ae.sampleRate);
    // The limit as a float rounds up to 2^63, so the comparison catches every value too large for
    // the cast, whose result would be undefined.
    const std::int64_t targetCount =
        target >= float(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                  : std::int64_t(target);
    // Only shortens: with a target of 88200, a waveform of 90000 samples is cut and one of 80000
    // stays as it is.
    const std::int64_t count = std::min<std::int64_t>(targetCount, std::int64_t(wav.size()));
    if (count >= 1) wav.resize(std::size_t(count));
    // The duration returned is the predicted one, even when the waveform is shorter.
    return {std::move(wav), d};
}

}  // namespace brookvoice
