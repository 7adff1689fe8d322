#pragma once
// Greedy transducer decoding with an end-of-utterance token: encoder frames
// [1, H, T] become token ids, at most two per frame, over a prediction
// network and a joint network that returns the chosen token (or one fused
// model doing both). Blank (1026) and end of utterance (1024) never advance
// the prediction state; meeting end of utterance stops the call at once.
//
// The state carries over from one call to the next until `resetState`. No
// lock: the owning engine serialises every call.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brookvoice/ASR/InferenceModel.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

class RnntDecoderError : public std::runtime_error {
public:
    enum class Kind { missingOutput };
    static RnntDecoderError missingOutput(const std::string& name) {
        return RnntDecoderError("RNNT decoder missing expected output: " + name, name);
    }
    Kind kind() const { return Kind::missingOutput; }
    const std::string& outputName() const { return name_; }

private:
    RnntDecoderError(const std::string& text, std::string name) : std::runtime_error(text), name_(std::move(name)) {}
    std::string name_;
};

class RnntDecoder {
public:
    using Model = std::shared_ptr<InferenceModel>;
    using Array = platform::ml::MLMultiArray;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;
        // The encoder frame of each token, counted from the start of the
        // encoder output of the call.
        std::vector<std::int64_t> tokenFrames;
        bool eouDetected = false;
        bool operator==(const DecodeResult&) const = default;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr std::int64_t maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // Zero states and the blank as last token. Throws ASRError
    // (processingFailed) when the zero state cannot be made.
    RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel = nullptr);

    void resetState();

    // Decodes frames [skipFrames, min(T, validOutLen)). `timeOffset` has no
    // effect. Throws RnntDecoderError, the model's errors.
    DecodeResult decodeWithEOU(const Array& encoderOutput, std::int64_t timeOffset = 0, std::int64_t skipFrames = 0,
                               std::optional<std::int64_t> validOutLen = std::nullopt);

    bool usesFusedModel() const { return fusedModel_ != nullptr; }
    std::int32_t lastToken() const { return lastToken_; }
    const Array& hState() const { return hState_; }
    const Array& cState() const { return cState_; }

    // A zero [layers, 1, hiddenSize] float state. Throws ASRError
    // (processingFailed) naming the shape when it cannot be made.
    static Array makeZeroState(std::int64_t layers, std::int64_t hiddenSize);

private:
    struct Step {
        std::int32_t token;
        Array h, c;
    };
    Step runReferenceStep(const Array& encoderStep) const;
    Step runFusedStep(const Array& encoderStep) const;
    static Array sliceDecoderStep(const Array& decoderOutput);

    Model decoderModel_, jointModel_, fusedModel_;
    Array hState_, cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace brookvoice
