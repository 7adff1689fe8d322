/*
 * Gives the recogniser one exception type whose kind tells failures apart. Callers go through the
 * static factories, because the constructor that takes a kind is private; it puts the kind's
 * prefix before the message for what() and keeps the bare message as well. A handler can branch on
 * kind() or show errorDescription().
 */
#pragma once
// The Cohere recogniser's errors, each with its fixed description prefix.
#include <stdexcept>
#include <string>

namespace brookvoice {

class CohereAsrError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(const std::string& message) { return {Kind::modelNotFound, message}; }
    static CohereAsrError encodingFailed(const std::string& message) { return {Kind::encodingFailed, message}; }
    static CohereAsrError decodingFailed(const std::string& message) { return {Kind::decodingFailed, message}; }
    static CohereAsrError invalidInput(const std::string& message) { return {Kind::invalidInput, message}; }
    static CohereAsrError generationFailed(const std::string& message) { return {Kind::generationFailed, message}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    static std::string prefix(Kind kind) {
        switch (kind) {
        case Kind::modelNotFound: return "Model not found: ";
        case Kind::encodingFailed: return "Encoding failed: ";
        case Kind::decodingFailed: return "Decoding failed: ";
        case Kind::invalidInput: return "Invalid input: ";
        // Leaves the switch, so the return below serves this kind and also gives the function a
        // value on every path.
        case Kind::generationFailed: break;
        }
        return "Generation failed: ";
    }
    // prefix() is static, so it can run here before the members exist.
    CohereAsrError(Kind kind, const std::string& message)
        : std::runtime_error(prefix(kind) + message), kind_(kind), message_(message) {}
    Kind kind_;
    std::string message_;
};

}  // namespace brookvoice
