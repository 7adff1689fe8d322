/*
 * Moves data into and out of the joint network with few allocations. EncoderFrameView works out
 * the encoder output's layout once, then copies single frames from it. normalizeDecoderProjection
 * brings the prediction network's output to the layout the joint network is fed. runJointPrepared
 * writes a frame into the shared encoder input, runs the model and turns its outputs into a
 * TdtJointDecision. The decoder input therefore has to be filled before that call. Unusable
 * shapes, types and strides end in ASRError.processingFailed.
 */
#include "Brookvoice/ASR/TdtModelInference.h"

#include <cstring>
#include <limits>

#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "Brookvoice/Foundation/ASRConstants.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Strides and sizes are held to the 32-bit range before a copy, although stridedCopy itself
// indexes with 64 bits.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

ASRError failure(const std::string& message) { return ASRError::processingFailed(message); }

}  // namespace

std::string shapeText(const MLMultiArray::Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Strides count floats, not bytes. With n = 3, source stride 2 and destination stride 1, source
// elements 0, 2 and 4 land in 0, 1 and 2. The ranges must not overlap unless they coincide
// exactly.
void stridedCopy(std::int64_t n, const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride) {
    for (std::int64_t i = 0; i < n; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

// Accepts [1, hidden, time] and [1, time, hidden], and finds out which by looking for the expected
// hidden size. All checks on shape, type and stride sign happen here, so copyFrame can work with
// plain pointer arithmetic.
EncoderFrameView::EncoderFrameView(const MLMultiArray& encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array(encoderOutput) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw failure("Invalid encoder output shape: " + shapeText(shape));
    if (shape[0] != 1) throw failure("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tried first, so when both axes equal the hidden size the array is read as [1,
    // hidden, time].
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw failure("Encoder hidden size mismatch: " + shapeText(shape) + ", expected " +
                      std::to_string(expectedHiddenSize));
    }
    timeStride = encoderOutput.strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis)];
    // Frames past validLength are padding to the view. A time axis of 188 with validLength 150
    // gives count 150, and copyFrame then refuses index 150. A validLength of zero or less is
    // caught by the next check.
    count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
    if (count < 1) throw failure("Encoder output has no frames");
    if (encoderOutput.dataType() != MLMultiArrayDataType::float32)
        throw failure(std::string("Unsupported encoder output type: ") + platform::ml::dataTypeName(encoderOutput.dataType()));
    // The runtime's arrays address their lowest element; a negative stride
    // would walk out of the buffer, so such a layout is refused.
    if (timeStride < 0 || hiddenStride < 0) throw failure("Unsupported negative encoder output stride");
    // Points into the storage behind the array member, whose handle is kept alongside it. The type
    // check above is what makes the cast to float valid.
    basePointer = static_cast<const float*>(encoderOutput.dataPointer());
}

// The destination must have room for (hiddenSize - 1) * destinationStride + 1 floats; nothing here
// can check that.
void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count) throw failure("Encoder frame index out of range: " + std::to_string(index));
    // For shape [1, 4, 10] with packed strides, timeStride is 1 and hiddenStride is 10. Frame 3
    // then starts at element 3 and its values lie at 3, 13, 23 and 33.
    const float* source = basePointer + timeBaseOffset + index * timeStride;
    // A zero stride would repeat one value across the whole frame.
    if (hiddenStride == 0) throw failure("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw failure("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw failure("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw failure("Destination stride exceeds supported range");
    // When both sides are packed the frame is a single block. memmove also copes with overlapping
    // ranges, and nothing is copied if the source already is the destination.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    stridedCopy(hiddenSize, source, hiddenStride, destination, destinationStride);
}

// Hands out the same two arrays on every call. New values written into their storage reach the
// model on the next prediction without building a new provider.
std::optional<platform::ml::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return platform::ml::MLFeatureValue(encoderStep);
    if (name == "decoder_step") return platform::ml::MLFeatureValue(decoderStep);
    return std::nullopt;
}

// encoderDestPtr and encoderDestStride must describe the storage of the encoder step held by
// inputProvider, because the model reads its input through the provider and not through the
// pointer.
TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, std::int64_t timeIndex, const MLMultiArray& preparedDecoderStep,
    const InferenceModel& model, const MLMultiArray& encoderStep, float* encoderDestPtr, std::int64_t encoderDestStride,
    const ReusableJointInputProvider& inputProvider, const MLMultiArray& tokenIdBacking,
    const MLMultiArray& tokenProbBacking, const MLMultiArray& durationBacking, bool needsTopK) const {
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // The options object is shared through a pointer, so the backings are set again before each
    // prediction. They let the model write its three results into arrays the caller already owns.
    predictionOptions->outputBackings = {
        {"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}};
    const auto output = model.prediction(inputProvider, *predictionOptions);

    // Results are taken from the returned provider rather than from the backings, so they are
    // right whether or not the runtime wrote into the supplied arrays.
    auto read = [&](const char* key) {
        auto value = output->featureValue(key);
        if (!value || !value->multiArrayValue()) throw failure(std::string("Joint decision output missing ") + key);
        return value->multiArrayValue();
    };
    const auto tokenArray = read("token_id");
    const auto probArray = read("token_prob");
    const auto durationArray = read("duration");
    // Each output has to be a single value, which also guarantees that element 0 exists for the
    // reads below.
    if (tokenArray.count() != 1 || probArray.count() != 1 || durationArray.count() != 1)
        throw failure("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    decision.token = static_cast<std::int64_t>(tokenArray.value(0));
    decision.probability = static_cast<float>(probArray.value(0));
    // This is an index into the list of durations, not a number of frames;
    // TdtDurationMapping::mapDurationBin does that conversion.
    decision.durationBin = static_cast<std::int64_t>(durationArray.value(0));
    // Entry i of the ids belongs to entry i of the logits, hence the demand for both lists at
    // equal length. A model that offers neither is accepted and leaves both fields empty. Without
    // needsTopK the outputs are not looked at.
    if (needsTopK) {
        auto ids = extractInt32Array(*output, "top_k_ids");
        auto logits = extractFloat32Array(*output, "top_k_logits");
        if (ids.has_value() != logits.has_value())
            throw failure("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids && ids->size() != logits->size())
            throw failure("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                          std::to_string(logits->size()));
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

// The returned array shares the destination's storage when one is given, so passing the provider's
// decoder step refreshes the joint network's input in place.
MLMultiArray TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                           std::optional<MLMultiArray> destination) {
    constexpr std::int64_t width = ASRConstants::decoderHiddenSize;
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw failure("Invalid decoder projection rank: " + shapeText(shape));
    if (shape[0] != 1) throw failure("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw failure(std::string("Unsupported decoder projection type: ") + platform::ml::dataTypeName(projection.dataType()));
    int widthAxis, timeAxis;
    // The width may sit on either of the last two axes, and the remaining one must be 1. [1, 1,
    // 640] and [1, 640, 1] pass, while [1, 2, 640] fails on its time axis.
    if (shape[2] == width) {
        widthAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == width) {
        widthAxis = 1;
        timeAxis = 2;
    } else {
        throw failure("Decoder projection hidden size mismatch: " + shapeText(shape));
    }
    if (shape[static_cast<std::size_t>(timeAxis)] != 1)
        throw failure("Decoder projection time axis must be 1: " + shapeText(shape));

    MLMultiArray target;
    if (destination) {
        target = *destination;
        const auto& d = target.shape();
        // The copy below writes exactly width floats from the start of the target, so a
        // destination of another type or shape is refused before anything is written.
        if (target.dataType() != MLMultiArrayDataType::float32 || d != MLMultiArray::Shape{1, width, 1}) {
            std::string dims;
            for (std::size_t i = 0; i < d.size(); ++i) dims += (i ? "x" : "") + std::to_string(d[i]);
            throw failure("Prepared decoder step shape mismatch: " + dims);
        }
    } else {
        target = ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    }
    // Axis 1 is the width axis of the [1, width, 1] target. Its stride is read from the array
    // because an aligned allocation may pad between elements.
    const std::int64_t destinationStride = target.strides()[1];
    const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(widthAxis)];
    if (!fitsInt32(destinationStride)) throw failure("Decoder destination stride exceeds supported range");
    if (!fitsInt32(sourceStride)) throw failure("Decoder projection stride exceeds supported range");
    // A negative stride would step to addresses below the data pointer.
    if (sourceStride < 0 || destinationStride < 0) throw failure("Unsupported negative decoder projection stride");
    stridedCopy(width, static_cast<const float*>(projection.dataPointer()), sourceStride,
                static_cast<float*>(target.dataPointer()), destinationStride);
    return target;
}

namespace {
// An absent output, or one that is not a multi-array, gives nullopt, while a wrong element type
// throws. The type is tested first because memcpy moves raw bytes and would turn float bits into
// meaningless integers. T must have the size of the expected element type.
template <class T>
std::optional<std::vector<T>> extractArray(const platform::ml::MLFeatureProvider& provider, const std::string& key,
                                           MLMultiArrayDataType expected, const char* label) {
    auto value = provider.featureValue(key);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    const auto& array = value->multiArrayValue();
    if (array.dataType() != expected)
        throw failure(std::string("Expected ") + label + " for " + key + ", got " +
                      std::to_string(static_cast<int>(array.dataType())));
    std::vector<T> values(static_cast<std::size_t>(array.count()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(T));
    return values;
}
}  // namespace

std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const platform::ml::MLFeatureProvider& provider,
                                                                     const std::string& key) {
    return extractArray<int>(provider, key, MLMultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const platform::ml::MLFeatureProvider& provider,
                                                                         const std::string& key) {
    return extractArray<float>(provider, key, MLMultiArrayDataType::float32, "Float32");
}

}  // namespace brookvoice
