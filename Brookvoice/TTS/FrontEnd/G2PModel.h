#pragma once
// The English grapheme-to-phoneme model: an encoder reads a word's letters,
// a decoder writes phoneme tokens one at a time (greedy, at most 64 tokens).
//
// Files, in "<cache>/Models/kokoro" (TtsCacheDirectory): "g2p_vocab.json",
// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc". They are loaded on first
// use, on the CPU, and kept for the object's life. Operations run one at a
// time. The engines share `shared()`.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace platform::ml {
class MLModel;
}

namespace brookvoice {

class G2PModelError : public std::exception {
public:
    enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load G2P g2p_vocab.json: <detail>"
    static G2PModelError vocabLoadFailed(std::string detail);
    // "Failed to load G2P CoreML model: <detail>"
    static G2PModelError modelLoadFailed(std::string detail);
    // "G2P encoder prediction failed."
    static G2PModelError encoderPredictionFailed();
    // "G2P decoder prediction failed."
    static G2PModelError decoderPredictionFailed();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    G2PModelError(Kind kind, std::string detail, std::string description)
        : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}
    Kind kind_;
    std::string detail_;
    std::string description_;
};

class G2PModel {
public:
    static constexpr int maxDecodeTokens = 64;

    // The process's one instance, made on first use.
    static G2PModel& shared();

    // An instance of its own (the engines use `shared()`).
    G2PModel();
    ~G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // The word's phoneme tokens, or nothing when the model produced none.
    // A load failure is thrown unchanged, except that with an environment
    // variable "CI" (any value) it is logged and the word gets nothing.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);
    // Loads the vocabulary and both models when they are not all loaded;
    // always throws a failure (G2PModelError, a file, JSON or model error).
    void loadIfNeeded();
    void ensureModelsAvailable();

private:
    void load();  // with the lock held
    std::vector<std::int32_t> encode(std::string_view word) const;

    std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
    std::int64_t bosTokenId_ = 1;
    std::int64_t eosTokenId_ = 2;
    std::int64_t unkTokenId_ = 3;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace brookvoice
