/*
 * Carries a kind, a finished message and up to two raw strings. Objects are made through one named
 * factory per kind, since the constructor is private, which keeps kind and wording together. Code
 * that catches std::exception gets the message from what(), while code that knows this type can
 * branch on kind().
 */
#pragma once
// The one error of the Supertonic-3 engine, with fixed English texts.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace brookvoice {

class Supertonic3Error : public std::exception {
public:
    // Each kind has a factory of the same name below, so a new kind needs a new factory as well.
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(std::string name);
    static Supertonic3Error corruptedModel(std::string name, std::string underlying);
    static Supertonic3Error downloadFailed(std::string detail);
    static Supertonic3Error unsupportedLanguage(std::string code);
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got);
    static Supertonic3Error unicodeIndexerLoadFailed(std::string detail);
    static Supertonic3Error configLoadFailed(std::string detail);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const { return kind_; }
    // The name, detail, code, path, component or stage.
    const std::string& detail() const { return detail_; }
    // Empty except for corruptedModel, voiceStyleLoadFailed and inferenceFailed, the kinds that
    // wrap another failure.
    const std::string& underlying() const { return underlying_; }
    const std::string& errorDescription() const { return description_; }
    // The pointer belongs to this object and is valid only while the error lives unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Must stay non-explicit, because the factories return a braced list that is converted through
    // it.
    Supertonic3Error(Kind kind, std::string description, std::string detail = {}, std::string underlying = {})
        : kind_(kind), description_(std::move(description)), detail_(std::move(detail)), underlying_(std::move(underlying)) {}
    Kind kind_;
    std::string description_;
    // Empty for textTooLong, notInitialized and emptyText, which pass no detail.
    std::string detail_;
    std::string underlying_;
};

}  // namespace brookvoice
