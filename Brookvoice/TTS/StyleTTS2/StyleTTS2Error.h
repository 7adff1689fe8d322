/*
 * Carries a kind for code to branch on, a finished message for people, and the raw values behind
 * it. The constructor is private, so a new error starts in one of the static factories, which fill
 * just the fields their kind uses. Fields a kind does not use stay empty or 0, so read kind()
 * before trusting the other accessors.
 */
#pragma once
// The one error of the StyleTTS2 engine, with fixed English texts.
#include <cstdint>
#include <exception>
#include <string>

namespace brookvoice {

class StyleTTS2Error : public std::exception {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(std::string name);
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    static StyleTTS2Error downloadFailed(std::string message);
    static StyleTTS2Error unsupportedReferenceAudio(std::string message);
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    static StyleTTS2Error phonemizationFailed(std::string message);
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static StyleTTS2Error notInitialized();

    Kind kind() const { return kind_; }
    // The name, message or stage.
    const std::string& detail() const { return detail_; }
    // The underlying text, or the expected shape.
    const std::string& underlying() const { return underlying_; }
    // The actual shape, set by invalidTensorShape alone.
    const std::string& got() const { return got_; }
    // Set by textTooLong and noBucketAvailable; 0 for the other kinds.
    std::int64_t tokenCount() const { return tokenCount_; }
    // Set by textTooLong alone.
    std::int64_t maxLength() const { return maxLength_; }

    const std::string& errorDescription() const { return description_; }
    // The pointer belongs to this object's description_, so it must not be used after the error is
    // destroyed or assigned over.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    StyleTTS2Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
    std::string detail_;
    std::string underlying_;
    std::string got_;
    std::int64_t tokenCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace brookvoice
