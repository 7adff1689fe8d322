#pragma once
// The byte-level grapheme-to-phoneme model for nine languages: the prompt
// "<code>: word" goes in as UTF-8 bytes shifted by three, the decoder writes
// bytes greedily (at most 128), and the text they spell is cut into
// characters.
//
// Files, in "<cache>/Models/kokoro" (TtsCacheDirectory):
// "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc";
// they are looked for there, never downloaded. Operations run one at a time.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace platform::ml {
class MLModel;
}

namespace brookvoice {

enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

struct MultilingualG2PLanguages {
    static const std::vector<MultilingualG2PLanguage>& allCases();
    // The model's language code, for example "eng-us"; it is the raw value.
    static std::string_view charsiuCode(MultilingualG2PLanguage language);
    static std::string_view rawValue(MultilingualG2PLanguage language) { return charsiuCode(language); }
    // "<" + code + ">: ".
    static std::string prefix(MultilingualG2PLanguage language);
    // Exact, case-sensitive.
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view rawValue);
    // By the first two characters of a Kokoro voice name ("af_heart" is
    // American English), case-sensitive.
    static std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);
};

class MultilingualG2PError : public std::exception {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load multilingual G2P CoreML model: <detail>"
    static MultilingualG2PError modelLoadFailed(std::string detail);
    // "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    // "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MultilingualG2PError(Kind kind, std::string detail, std::string description)
        : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}
    Kind kind_;
    std::string detail_;
    std::string description_;
};

class MultilingualG2PModel {
public:
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    // The process's one instance, made on first use.
    static MultilingualG2PModel& shared();

    // An instance of its own (callers normally use `shared()`).
    MultilingualG2PModel();
    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    // The word's phoneme characters (blanks dropped), or nothing when the
    // model gave no valid UTF-8 text. A load failure is thrown unchanged,
    // except that with an environment variable "CI" it is logged and the word
    // gets nothing.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);
    // Loads both models when they are not loaded; throws a failure.
    void ensureModelsAvailable();

private:
    void loadIfNeeded();  // with the lock held

    std::mutex mutex_;
    AppLogger logger_;
    std::shared_ptr<platform::ml::MLModel> encoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace brookvoice
