#pragma once
// The stateful transformer pipeline: the key-value cache lives in the model
// state of a two-function model ("prefill" writes conditioning tokens,
// "generate" makes one frame including its flow decoding), in half
// precision, with the cache position kept here.
//
// One engine belongs to one session; its operations run one at a time.
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class PocketTtsStateEngine {
public:
    // Elements of one state buffer: 512 positions × 16 heads × 64 values.
    static constexpr std::int64_t bufferElements = 524288;

    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
    };

    class StateError : public std::exception {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);
        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual);
        Kind kind_;
        std::string name_;
        std::int64_t expected_, actual_;
        std::string description_;
    };

    struct Frame {
        std::vector<float> latent;
        float eosLogit = 0;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);
    float position() const;

    // A shipped voice's cache snapshot in half precision. Throws PocketTTSError.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);

    PocketTtsStateModels models_;
    platform::ml::MLState state_;
    std::int64_t layers_;
    float position_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace brookvoice
