/*
 * Pairs a failure kind that code can branch on with a readable text for what() and the bare cause
 * in message(). The constructor is private, so new errors come from the static factories, which
 * keep kind, text and message in step.
 */
#pragma once
// The batch recogniser's errors, each with its fixed description.
#include <stdexcept>
#include <string>

namespace brookvoice {

class ASRError : public std::runtime_error {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed
    };

    static ASRError processingFailed(const std::string& message) {
        return {Kind::processingFailed, "ASR processing failed: " + message, message};
    }
    // The message is the whole description here, with no prefix, so what() and message() are
    // equal.
    static ASRError unsupportedPlatform(const std::string& message) { return {Kind::unsupportedPlatform, message, message}; }
    static ASRError streamingConversionFailed(const std::string& underlying) {
        return {Kind::streamingConversionFailed, "Streaming audio conversion failed: " + underlying, underlying};
    }
    // The path goes into the description alone; message() holds just the underlying cause.
    static ASRError fileAccessFailed(const std::string& path, const std::string& underlying) {
        return {Kind::fileAccessFailed, "Failed to access audio file at " + path + ": " + underlying, underlying};
    }
    static ASRError encoderInstantiationFailed(const std::string& message) {
        return {Kind::encoderInstantiationFailed, "Encoder failed to instantiate: " + message, message};
    }
    // Like the other factories without arguments, this leaves message() empty; the text is in
    // what().
    static ASRError notInitialized() {
        return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first.", {}};
    }
    // AsrManager throws this below 0.3 seconds at its configured rate, which is 4800 samples at
    // 16000 Hz. The wording is fixed and does not follow another rate.
    static ASRError invalidAudioData() {
        return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {}};
    }
    static ASRError modelLoadFailed() { return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.", {}}; }
    static ASRError modelCompilationFailed() {
        return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {}};
    }

    Kind kind() const { return kind_; }
    // The case's own value (the message, or the underlying description).
    const std::string& message() const { return message_; }
    // Returns a copy of the base class's text, so the string may outlive the error object.
    std::string errorDescription() const { return what(); }

private:
    ASRError(Kind kind, const std::string& description, std::string message)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace brookvoice
