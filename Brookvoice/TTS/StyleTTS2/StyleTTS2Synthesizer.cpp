/*
 * Turns one chunk of token ids into audio by running a fixed chain of models, each stage's float
 * output feeding a later stage. Token-level features are stretched to frame level by an alignment
 * built from predicted durations, and the frame-level results drive the source and decoder models.
 * A style predicted from seeded noise is blended with the reference style and handed on as two
 * 128-value parts, one for durations and pitch, one for the decoders. The helpers at the top
 * report failed predictions, missing outputs and wrong sizes as StyleTTS2Error with the stage
 * name.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Synthesizer.h"

#include <chrono>
#include <map>
#include <string>

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2GlueOps.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

namespace {

using Array = platform::ml::MLMultiArray;
using Provider = std::shared_ptr<platform::ml::MLFeatureProvider>;
using Model = std::shared_ptr<platform::ml::MLModel>;
using M = StyleTTS2MultiArray;

// One total per thread, so calls running on different threads don't add to each other's time.
// synthesize resets it and predict adds to it.
thread_local double predictionMilliseconds = 0;

// Runs one model and adds only the time of the prediction itself, not of building the input
// arrays. A failed prediction adds no time and is rethrown with the stage name, while an error
// from making the inputs passes through unchanged.
Provider predict(const Model& model, const std::map<std::string, Array>& inputs, const std::string& stage) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    const auto start = std::chrono::steady_clock::now();
    try {
        Provider output = model->prediction(provider);
        predictionMilliseconds +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return output;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

// Callers pick outputs by position in this list, so the sorted order is part of the contract with
// the models: "out_10" comes before "out_2", and renaming an output can change its position.
std::vector<std::string> orderedOutputs(const Model& model) {
    std::vector<std::string> names;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) names.push_back(name);
    return names;  // the map is sorted by plain string comparison
}

// Takes the output whose name sorts first and ignores further ones. An output that is absent or
// isn't an array is reported like a model without outputs.
Array single(const Model& model, const Provider& output, const std::string& stage) {
    const auto names = orderedOutputs(model);
    if (names.empty()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    auto value = output->featureValue(names.front());
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return value->multiArrayValue();
}

// The count must match exactly because callers index the result by position, and one extra output
// could move the others to different places.
std::vector<Array> several(const Model& model, const Provider& output, const std::string& stage, std::size_t count) {
    const auto names = orderedOutputs(model);
    if (names.size() != count)
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(count) + " outputs, got " + std::to_string(names.size()));
    std::vector<Array> arrays;
    for (const auto& name : names) {
        auto value = output->featureValue(name);
        if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

// A model's list that must hold a whole number of rows of `realN`.
std::int64_t channelsOf(const std::vector<float>& values, std::int64_t realN, const std::string& stage) {
    // The test for realN <= 0 comes first so that the modulo never divides by zero. With realN 12,
    // 1536 values give 128 channels and 1537 values throw.
    if (realN <= 0 || values.size() % std::size_t(realN) != 0)
        throw StyleTTS2Error::invalidTensorShape(stage, "a multiple of " + std::to_string(realN) + " values",
                                                 std::to_string(values.size()) + " values");
    return std::int64_t(values.size()) / realN;
}

// Compares the flat number of values only, so [1, 256] and [1, 1, 256] both pass as 256.
void requireCount(const std::vector<float>& values, std::size_t count, const std::string& stage) {
    if (values.size() != count)
        throw StyleTTS2Error::invalidTensorShape(stage, std::to_string(count) + " values",
                                                 std::to_string(values.size()) + " values");
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// Must be read on the thread that called synthesize. After a call that threw, it holds the time of
// the stages that finished before the failure.
double StyleTTS2Synthesizer::lastPredictionMilliseconds() { return predictionMilliseconds; }

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed) const {
    // Reset first, so the total covers this call alone, even when the length check below throws.
    predictionMilliseconds = 0;
    const std::int64_t realN = std::int64_t(tokenIds.size());
    // paddedT is the length of the BERT inputs: the default for short chunks, else the bucket for
    // realN. A bucket smaller than realN means that no padding can fit the tokens, so the call
    // stops before any model runs.
    std::int64_t paddedT = StyleTTS2Constants::defaultBertTokens;
    if (realN > StyleTTS2Constants::defaultBertTokens) {
        paddedT = StyleTTS2ModelStore::resolveBucket(realN);
        if (paddedT < realN) throw StyleTTS2Error::textTooLong(realN, paddedT);
    }

    // Text encoder.
    std::vector<float> tEn;
    {
        // This stage takes the ids unpadded, so its text mask is all zeros: no position is
        // padding. Each stage sits in its own block, which drops the local handles to the model
        // and its output before the next stage starts.
        const Model model = store_->textEncoder();
        const auto out = predict(model,
                                 {{"tokens", M::makeInt32(tokenIds, {1, realN})},
                                  {"input_lengths", M::makeInt32({std::int32_t(realN)}, {1})},
                                  {"text_mask", M::makeFloat32(std::vector<float>(std::size_t(realN), 0.0f), {1, realN})}},
                                 "text_encoder");
        tEn = M::extractFloats(single(model, out, "text_encoder"));
    }

    // BERT on the padded ids.
    std::vector<float> bertDur, dEn;
    // Declared outside the block because the duration predictor needs it for its input shape.
    std::int64_t dEnChannels = 0;
    {
        // The store picks the model from realN, and that choice has to agree with the paddedT
        // worked out above, since the inputs are shaped by it.
        const Model model = store_->bertModel(realN);
        // Both lists start as zeros, so only the real tokens are written. With realN 3 and paddedT
        // 8 the mask is 1 1 1 0 0 0 0 0; here 1 marks a real token, the reverse of the zero-filled
        // text masks.
        std::vector<std::int32_t> padded(std::size_t(paddedT), 0), mask(std::size_t(paddedT), 0);
        for (std::int64_t i = 0; i < realN; ++i) {
            padded[std::size_t(i)] = tokenIds[std::size_t(i)];
            mask[std::size_t(i)] = 1;
        }
        const auto out = predict(
            model, {{"tokens", M::makeInt32(padded, {1, paddedT})}, {"attention_mask", M::makeInt32(mask, {1, paddedT})}},
            "bert");
        const auto arrays = several(model, out, "bert", 2);
        bertDur = M::extractFloats(arrays[0]);
        // The copy below steps through the flat values in rows of paddedT, so a different last
        // dimension would mix up channels or read past the end.
        const auto& shape = arrays[1].shape();
        if (shape.size() != 3 || shape[2] != paddedT)
            throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                     M::shapeText(shape));
        dEnChannels = shape[1];
        const std::vector<float> full = M::extractFloats(arrays[1]);
        // Drops the padding columns, since the later stages work on real tokens only. With paddedT
        // 8 and realN 3, channel 1 at token 2 moves from index 1*8+2 = 10 to 1*3+2 = 5.
        dEn.resize(std::size_t(dEnChannels * realN));
        for (std::int64_t c = 0; c < dEnChannels; ++c)
            for (std::int64_t t = 0; t < realN; ++t)
                dEn[std::size_t(c * realN + t)] = full[std::size_t(c * paddedT + t)];
    }
    // Unlike dEn, bertDur keeps its padded rows, because the sampler takes the full [1, paddedT,
    // channels] embedding. For paddedT 8 and 6144 values this gives 768 channels.
    const std::int64_t bertDurChannels = std::int64_t(bertDur.size()) / paddedT;

    // Reference style.
    std::vector<float> refS;
    {
        // The mel goes in as 80 bands by referenceMelFrames, so referenceMel needs to hold 80 *
        // referenceMelFrames values.
        const Model model = store_->refEncoder();
        const auto out =
            predict(model, {{"mel", M::makeFloat32(referenceMel, {1, 1, 80, referenceMelFrames})}}, "ref_encoder");
        refS = M::extractFloats(single(model, out, "ref_encoder"));
        requireCount(refS, 256, "ref_encoder");
    }

    // Predicted style from seeded noise.
    std::vector<float> sPred;
    {
        // Chosen by the same realN as the BERT model, because its embedding input has the BERT
        // length paddedT.
        const Model model = store_->samplerModel(realN);
        StyleTTS2NoiseSource noise(noiseSeed);
        // Both draws come from one generator, so their order matters: swapping them would give
        // different audio for the same seed. The 1024 values are four sets of 256, matching the
        // [4, 1, 1, 256] shape below.
        const std::vector<float> noiseInit = noise.nextGaussianArray(256);
        const std::vector<float> noisesAux = noise.nextGaussianArray(1024);
        const auto out = predict(model,
                                 {{"noise_init", M::makeFloat32(noiseInit, {1, 1, 256})},
                                  {"noises_aux", M::makeFloat32(noisesAux, {4, 1, 1, 256})},
                                  {"embedding", M::makeFloat32(bertDur, {1, paddedT, bertDurChannels})},
                                  {"features", M::makeFloat32(refS, {1, std::int64_t(refS.size())})}},
                                 "fused_diffusion_sampler");
        sPred = M::extractFloats(single(model, out, "fused_diffusion_sampler"));
        requireCount(sPred, 256, "fused_diffusion_sampler");
    }
    // ref128 conditions the two decoder stages, s128 the duration predictor and the F0/N/harmonic
    // source. Swapping them would still fit every shape, so nothing would report the mistake.
    const auto [ref128, s128] = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // Durations and alignment.
    std::vector<float> d;
    // Kept as an array instead of plain floats, because roundDurations takes it in that form and
    // the error below prints its shape.
    Array logits;
    {
        const Model model = store_->durationPredictor();
        const auto out = predict(model,
                                 {{"d_en", M::makeFloat32(dEn, {1, dEnChannels, realN})},
                                  {"s", M::makeFloat32(s128, {1, 128})},
                                  {"text_mask", M::makeFloat32(std::vector<float>(std::size_t(realN), 0.0f), {1, realN})}},
                                 "duration_predictor");
        // By sorted name the first output holds the per-token features and the second the duration
        // logits.
        const auto arrays = several(model, out, "duration_predictor", 2);
        d = M::extractFloats(arrays[0]);
        logits = arrays[1];
    }
    // There must be one duration per token, because the alignment built from them is multiplied
    // with features that have realN token columns.
    const std::vector<std::int64_t> durations = StyleTTS2GlueOps::roundDurations(logits);
    if (std::int64_t(durations.size()) != realN)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 M::shapeText(logits.shape()));
    // frames is the time length shared by all the aligned features below.
    const auto [alignment, frames] = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) +
                 " frames");

    // The predictor's features come token by token, while matmulAligned takes channel rows, hence
    // the transpose. With 3 tokens and 2 channels, t0c0 t0c1 t1c0 t1c1 t2c0 t2c1 becomes t0c0 t1c0
    // t2c0 t0c1 t1c1 t2c1. The product has dChannels rows of frames values.
    const std::int64_t dChannels = channelsOf(d, realN, "duration_predictor");
    std::vector<float> en = StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(d, realN, dChannels),
                                                            dChannels, realN, alignment, frames);
    // The text encoder's output is already channel by channel, so it goes in without a transpose.
    const std::int64_t tEnChannels = channelsOf(tEn, realN, "text_encoder");
    std::vector<float> asr = StyleTTS2GlueOps::matmulAligned(tEn, tEnChannels, realN, alignment, frames);
    // Both feature sets are shifted together to stay in step with each other. The shift has to
    // keep their sizes, as the shapes used below are still channels by frames.
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, dChannels, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, tEnChannels, frames);
    }

    std::vector<float> f0, n, har;
    {
        const Model model = store_->fusedF0nHarSource();
        const auto out = predict(
            model, {{"en", M::makeFloat32(en, {1, dChannels, frames})}, {"s", M::makeFloat32(s128, {1, 128})}},
            "fused_f0n_har_source");
        // Again by sorted name: pitch, then the N curve, then the harmonic source.
        const auto arrays = several(model, out, "fused_f0n_har_source", 3);
        f0 = M::extractFloats(arrays[0]);
        n = M::extractFloats(arrays[1]);
        har = M::extractFloats(arrays[2]);
    }

    std::vector<float> xPre;
    {
        const Model model = store_->decoderPre();
        // The lengths of f0 and n are taken from the lists themselves, not from frames, so the
        // source model decides their time resolution.
        const auto out = predict(model,
                                 {{"asr", M::makeFloat32(asr, {1, tEnChannels, frames})},
                                  {"f0_pred", M::makeFloat32(f0, {1, std::int64_t(f0.size())})},
                                  {"n_pred", M::makeFloat32(n, {1, std::int64_t(n.size())})},
                                  {"ref", M::makeFloat32(ref128, {1, 128})}},
                                 "decoder_pre");
        xPre = M::extractFloats(single(model, out, "decoder_pre"));
        // The pre-decoder gives 512 channels at two steps per frame: 100 frames need 512 * 2 * 100
        // = 102400 values.
        requireCount(xPre, std::size_t(512 * 2 * frames), "decoder_pre");
    }

    std::vector<float> audio;
    {
        const Model model = store_->decoderUpsample();
        const auto out = predict(model,
                                 {{"x_pre", M::makeFloat32(xPre, {1, 512, 2 * frames})},
                                  {"ref", M::makeFloat32(ref128, {1, 128})},
                                  {"har_source", M::makeFloat32(har, {1, 1, std::int64_t(har.size())})}},
                                 "decoder_upsample");
        audio = M::extractFloats(single(model, out, "decoder_upsample"));
    }
    // Cuts a fixed number of samples off the end. Audio no longer than that yields an empty list,
    // not an error, and the early return also keeps the unsigned subtraction from wrapping around.
    const std::size_t trim = std::size_t(StyleTTS2Constants::tailTrimSamples);
    if (audio.size() <= trim) return {};
    audio.resize(audio.size() - trim);
    return audio;
}

}  // namespace brookvoice
