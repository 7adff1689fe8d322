/*
 * Stands in for the four models of the recogniser and lets a frame number travel through all of
 * them. The audio carries each frame's number as its amplitude, the preprocessor hands it on
 * unchanged, and the encoder turns the mean of a frame back into the number. The joint network
 * reads that number and derives the token from it alone, so the expected transcript follows from
 * the audio's length. The prediction network only counts the tokens it was fed. The scale 1e-4,
 * the frame length 1280 and the ids 100 to 599 must agree between the audio, the models and the
 * vocabulary.
 */
#include "FakeAsrBundle.h"

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "Brookvoice/ASR/InferenceModel.h"
#include "platform/ml/MLFeatureValue.h"

namespace asrbench {

using namespace brookvoice;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;

namespace {


// A model call of fixed latency: the calling thread waits, as it would for
// an accelerator, so the measurement shows the recogniser's own parallelism
// and not how busy the machine's other cores are.
void spin(std::chrono::microseconds cost) {
    // The sleep lasts at least the given time and the scheduler may add to it, so a short cost
    // such as 20 us is a lower bound. A cost of zero skips the call altogether.
    if (cost.count() > 0) std::this_thread::sleep_for(cost);
}

// An output backing given by the caller under this name wins over a new array, and shape and type
// are then ignored. The models write through raw int32 or float pointers, so a backing must
// already have the matching element type and room.
MLMultiArray output(const MLPredictionOptions& options, const std::string& name, MLMultiArray::Shape shape,
                    MLMultiArrayDataType type) {
    if (auto it = options.outputBackings.find(name); it != options.outputBackings.end()) return it->second;
    return MLMultiArray(std::move(shape), type);
}

// Holds what the four models share. The prediction methods change no member: whatever must last
// from one call to the next goes through the input and output arrays.
class FakeModel : public InferenceModel {
public:
    explicit FakeModel(std::set<std::string> inputs, std::chrono::microseconds cost)
        : inputs_(std::move(inputs)), cost_(cost) {}
    std::set<std::string> inputNames() const override { return inputs_; }

protected:
    std::set<std::string> inputs_;
    std::chrono::microseconds cost_;
};

class FakePreprocessor final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions&) const override {
        spin(cost_);
        return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLMultiArray>{
            {"mel", input.featureValue("audio_signal")->multiArrayValue()},
            {"mel_length", input.featureValue("audio_length")->multiArrayValue()}});
    }
};

class FakeEncoder final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions&) const override {
        spin(cost_);
        const auto audio = input.featureValue("mel")->multiArrayValue();
        const auto samples = audio.shape()[1];
        // Rounds up, so a partial frame counts: 1281 samples give 2560 / 1280 = 2 frames.
        const std::int64_t frames = (samples + 1279) / 1280;
        const float* data = static_cast<const float*>(audio.dataPointer());
        MLMultiArray encoder({1, 1024, frames}, MLMultiArrayDataType::float32);
        float* out = static_cast<float*>(encoder.dataPointer());
        for (std::int64_t f = 0; f < frames; ++f) {
            // The last frame may be short. The mean is taken over the samples it really has,
            // otherwise its number would come out too small.
            const std::int64_t from = f * 1280, to = std::min(from + 1280, samples);
            double sum = 0;
            for (std::int64_t i = from; i < to; ++i) sum += data[i];
            // A frame of samples 0.0005 has the mean 5e-4 and gives 5; rounding removes the float
            // error of the sum. The first values of the buffer are hidden row 0, one per frame,
            // and no other row is written.
            out[f] = static_cast<float>(std::round(sum / static_cast<double>(to - from) / 1e-4));  // hidden row 0
        }
        const auto length = input.featureValue("mel_length")->multiArrayValue();
        MLMultiArray encoderLength({1}, MLMultiArrayDataType::int32);
        // Taken from the stated length and not from the array's size, so the two frame counts
        // differ when the audio is longer than its stated length.
        static_cast<std::int32_t*>(encoderLength.dataPointer())[0] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(length.value(0)) + 1279) / 1280);
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"encoder", encoder}, {"encoder_length", encoderLength}});
    }
};

// Keeps the number of tokens seen so far in the first value of the hidden state. The caller has to
// feed h_out back as h_in for the count to go on.
class FakeDecoder final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const override {
        spin(cost_);
        const auto target = static_cast<std::int64_t>(input.featureValue("targets")->multiArrayValue().value(0));
        const auto hIn = input.featureValue("h_in")->multiArrayValue();
        auto h = output(options, "h_out", hIn.shape(), MLMultiArrayDataType::float32);
        auto c = output(options, "c_out", hIn.shape(), MLMultiArrayDataType::float32);
        // A blank target leaves the count as it was. With 4 in h_in, a word gives 5 and a blank
        // gives 4.
        const double count = hIn.value(0) + (target != kBlank ? 1 : 0);
        // The backing for h_out may be the very array passed as h_in, and memcpy must not be given
        // overlapping memory. The count is set after the copy, which would otherwise overwrite it.
        if (!h.sameArray(hIn)) std::memcpy(h.dataPointer(), hIn.dataPointer(), sizeof(float) * hIn.storageExtent());
        h.setValue(0, count);
        MLMultiArray decoder({1, 640, 1}, MLMultiArrayDataType::float32);
        decoder.setValue(0, count);
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"decoder", decoder}, {"h_out", h}, {"c_out", c}});
    }
};

class FakeJoint final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const override {
        spin(cost_);
        // The encoder step comes in as floating point; its first value is row 0 of the encoder's
        // output for one frame.
        const auto frame = static_cast<std::int64_t>(std::lround(input.featureValue("encoder_step")->multiArrayValue().value(0)));
        auto token = output(options, "token_id", {1, 1, 1}, MLMultiArrayDataType::int32);
        auto prob = output(options, "token_prob", {1, 1, 1}, MLMultiArrayDataType::float32);
        auto duration = output(options, "duration", {1, 1, 1}, MLMultiArrayDataType::int32);
        const bool word = frame % 8 == 3;
        // Frames 3, 11 and 19 give the tokens 100, 101 and 102. The ids wrap after 500 words, so
        // frame 4003 gives 100 again.
        static_cast<std::int32_t*>(token.dataPointer())[0] = word ? static_cast<std::int32_t>(100 + frame / 8 % 500) : kBlank;
        static_cast<float*>(prob.dataPointer())[0] = 0.9f;
        // A word spans 2 frames and a blank 1, so the duration is never 0.
        static_cast<std::int32_t*>(duration.dataPointer())[0] = word ? 2 : 1;
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"token_id", token}, {"token_prob", prob}, {"duration", duration}});
    }
};

}  // namespace

// The preprocessor costs nothing in any bundle; stepCost applies to each prediction-network call
// and each joint call separately.
AsrModels fakeBundle(std::chrono::microseconds stepCost, std::chrono::microseconds encoderCost) {
    AsrModels models;
    models.version = AsrModelVersion::v2;
    models.preprocessor = std::make_shared<FakePreprocessor>(std::set<std::string>{"audio_signal", "audio_length"},
                                                             std::chrono::microseconds(0));
    models.encoder = std::make_shared<FakeEncoder>(std::set<std::string>{"mel", "mel_length"}, encoderCost);
    models.decoder = std::make_shared<FakeDecoder>(std::set<std::string>{"targets", "target_length", "h_in", "c_in"}, stepCost);
    models.joint = std::make_shared<FakeJoint>(std::set<std::string>{"encoder_step", "decoder_step"}, stepCost);
    // Covers exactly the ids the joint network can give besides the blank, so each of them has a
    // text.
    for (int i = 0; i < 500; ++i) models.vocabulary[100 + i] = kMarker + "w" + std::to_string(i);
    return models;
}

std::vector<float> clockAudio(std::int64_t samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    // The integer division keeps the value constant over a frame. Ten minutes at 16 kHz make 7500
    // frames, so the last one holds about 0.7499.
    for (std::int64_t i = 0; i < samples; ++i) audio[static_cast<std::size_t>(i)] = static_cast<float>(i / 1280) * 1e-4f;
    return audio;
}

}  // namespace asrbench
