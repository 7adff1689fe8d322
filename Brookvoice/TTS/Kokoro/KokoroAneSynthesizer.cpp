/*
 * Turns token ids and a voice's two style vectors into audio samples by running seven models in a
 * fixed order: albert, postAlbert, alignment, prosody, noise, vocoder, tail. Later stages take
 * named arrays made from earlier outputs, rebuilt as float16 or float32, and the durations from
 * postAlbert settle the number of acoustic frames. predict() times each run and names the stage in
 * its errors, and outputArray() checks that an expected output is there. Stage outputs are
 * released along the way once their arrays have been rebuilt, and cancellation is checked between
 * stages.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneSynthesizer.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Brookvoice/TTS/Kokoro/KokoroAneArrays.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneModelStore.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "platform/dispatch/Tasks.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

namespace {

using Array = platform::ml::MLMultiArray;
using Provider = std::shared_ptr<platform::ml::MLFeatureProvider>;

std::string stageName(KokoroAneStage stage) { return std::string(KokoroAneStages::rawValue(stage)); }

Provider predict(KokoroAneStage stage, const platform::ml::MLModel& model, const std::map<std::string, Array>& inputs,
                 double& timing, const std::stop_token& stop) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    // The stop token is not passed to the model, so a stage that has begun runs to its end and a
    // cancellation takes effect at the next check.
    platform::throwIfCancelled(stop);
    const auto start = std::chrono::steady_clock::now();
    try {
        Provider output = model.prediction(provider);
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return output;
    } catch (const platform::CancelledError&) {
        // Cancellation must pass through unwrapped, or the caller would take it for a failed
        // stage. Other exceptions go into predictionFailed with the original attached.
        throw;
    } catch (...) {
        throw KokoroAneError::predictionFailed(stageName(stage), std::current_exception());
    }
}

Array outputArray(const Provider& output, const std::string& key, KokoroAneStage stage) {
    // A null provider, a missing name and a value that is no array all end in the same error.
    auto value = output ? output->featureValue(key) : std::nullopt;
    if (!value || !value->multiArrayValue())
        throw KokoroAneError::unexpectedOutputShape(stageName(stage), "MLMultiArray for '" + key + "'", "nil");
    return value->multiArrayValue();
}

Array rebuild16(const Provider& output, const std::string& key, KokoroAneStage stage) {
    const Array source = outputArray(output, key, stage);
    return KokoroAneArrays::float16Array(source.shape(), source);
}

Array rebuild32(const Provider& output, const std::string& key, KokoroAneStage stage) {
    const Array source = outputArray(output, key, stage);
    return KokoroAneArrays::float32Array(source.shape(), source);
}

}  // namespace

// Rounds to whole frames with a minimum of one per entry: {0.2, 2.5, NaN} becomes {1, 3, 1}.
// Output and input have the same length.
std::vector<std::int32_t> KokoroAneSynthesizer::integerDurations(const std::vector<float>& durations) {
    std::vector<std::int32_t> out;
    out.reserve(durations.size());
    for (float x : durations) {
        double rounded = std::round(double(x));  // halves away from zero
        std::int32_t value;
        // NaN fails both range comparisons and would reach the cast, where converting it to an
        // integer is undefined. The bounds do the same job for values out of range: 3e9 becomes
        // 2147483647.
        if (std::isnan(rounded))
            value = 1;
        else if (rounded >= double(std::numeric_limits<std::int32_t>::max()))
            value = std::numeric_limits<std::int32_t>::max();
        else if (rounded <= double(std::numeric_limits<std::int32_t>::min()))
            value = std::numeric_limits<std::int32_t>::min();
        else
            value = std::int32_t(rounded);
        out.push_back(value < 1 ? 1 : value);
    }
    return out;
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          const KokoroAneModelStore& store, std::stop_token stop) {
    if (styleS.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    if (styleTimbre.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    platform::throwIfCancelled(stop);

    // There is no padding, so the mask is all ones: three ids give shape {1, 3} and mask {1, 1,
    // 1}.
    const std::int64_t T = std::int64_t(inputIds.size());
    const Array inputIdsArray = KokoroAneArrays::int32Array({1, T}, inputIds);
    const Array attentionMask = KokoroAneArrays::int32Array({1, T}, std::vector<std::int32_t>(inputIds.size(), 1));
    const Array styleS16 = KokoroAneArrays::float16Array({1, 128}, styleS);
    // The noise stage takes the timbre as float32 and the vocoder takes it as float16, so both are
    // made.
    const Array timbre32 = KokoroAneArrays::float32Array({1, 128}, styleTimbre);
    const Array timbre16 = KokoroAneArrays::float16Array({1, 128}, styleTimbre);
    const Array speed16 = KokoroAneArrays::float16Array({1}, std::vector<float>{speed});

    KokoroAneStageTimings timings;
    using S = KokoroAneStage;

    // The temporary pointer from the store lives until the whole statement ends, so the model
    // stays alive during the prediction even if the store is cleaned up. A missing model throws
    // from the store itself and is not wrapped by predict().
    auto albert = predict(S::albert, *store.model(S::albert),
                          {{"input_ids", inputIdsArray}, {"attention_mask", attentionMask}}, timings.albert, stop);
    const Array bertDur = rebuild16(albert, "bert_dur", S::albert);
    albert.reset();
    platform::throwIfCancelled(stop);

    auto post = predict(S::postAlbert, *store.model(S::postAlbert),
                        {{"bert_dur", bertDur},
                         {"input_ids", inputIdsArray},
                         {"style_s", styleS16},
                         {"speed", speed16},
                         {"attention_mask", attentionMask}},
                        timings.postAlbert, stop);
    const std::vector<std::int32_t> durations =
        integerDurations(KokoroAneArrays::readFloats(outputArray(post, "duration", S::postAlbert)));
    // Summed in 64 bits because durations can be clamped to the 32-bit maximum: two such values
    // already make 4294967294. The cap is tested before the five later stages do any work.
    std::int64_t frames = 0;
    for (std::int32_t d : durations) frames += d;
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
    // Alignment gets the rounded durations, the same values that were counted above, so its input
    // agrees with the reported acousticFrames.
    const Array predDur = KokoroAneArrays::int32Array({1, std::int64_t(durations.size())}, durations);
    const Array d = rebuild16(post, "d", S::postAlbert);
    const Array tEn = rebuild16(post, "t_en", S::postAlbert);
    post.reset();
    platform::throwIfCancelled(stop);

    auto alignment = predict(S::alignment, *store.model(S::alignment), {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}},
                             timings.alignment, stop);
    const Array en = rebuild16(alignment, "en", S::alignment);
    const Array asr = rebuild16(alignment, "asr", S::alignment);
    alignment.reset();
    platform::throwIfCancelled(stop);

    auto prosody =
        predict(S::prosody, *store.model(S::prosody), {{"en", en}, {"style_s", styleS16}}, timings.prosody, stop);
    // Taken without rebuilding, since F0 is needed twice below, as float32 for noise and as
    // float16 for the vocoder. The prosody output is held until those conversions are done.
    const Array f0 = outputArray(prosody, "F0", S::prosody);
    const Array n = outputArray(prosody, "N", S::prosody);
    platform::throwIfCancelled(stop);
    const Array f0For32 = KokoroAneArrays::float32Array(f0.shape(), f0);

    auto noise = predict(S::noise, *store.model(S::noise), {{"F0_curve", f0For32}, {"style_timbre", timbre32}},
                         timings.noise, stop);
    platform::throwIfCancelled(stop);
    const Array f0For16 = KokoroAneArrays::float16Array(f0.shape(), f0);
    const Array n16 = KokoroAneArrays::float16Array(n.shape(), n);
    const Array xSource0 = rebuild16(noise, "x_source_0", S::noise);
    const Array xSource1 = rebuild16(noise, "x_source_1", S::noise);
    noise.reset();
    prosody.reset();

    auto vocoder = predict(S::vocoder, *store.model(S::vocoder),
                           {{"asr", asr},
                            {"F0_curve", f0For16},
                            {"N_pred", n16},
                            {"x_source_0", xSource0},
                            {"x_source_1", xSource1},
                            {"style_timbre", timbre16}},
                           timings.vocoder, stop);
    platform::throwIfCancelled(stop);
    // The tail stage is fed float32, unlike the vocoder, whose inputs are float16.
    const Array xPre = rebuild32(vocoder, "x_pre", S::vocoder);
    vocoder.reset();

    auto tail = predict(S::tail, *store.model(S::tail), {{"x_pre", xPre}}, timings.tail, stop);
    KokoroAneSynthesisResult result;
    result.samples = KokoroAneArrays::readFloats(outputArray(tail, "audio", S::tail));
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = int(inputIds.size());
    result.acousticFrames = int(frames);
    result.timings = timings;
    return result;
}

}  // namespace brookvoice
