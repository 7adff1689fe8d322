/*
 * Gives callers a single exception type to catch and a code to branch on. The constructor is
 * private, so errors are raised through the static factories, each of which ties one code to one
 * message prefix. The detail handed to a factory travels twice: joined to the prefix in what(),
 * and alone in text(), so a caller can show the sentence or reuse the bare detail without parsing
 * it.
 */
#pragma once
// The Sortformer family's errors (streaming and offline), each with its fixed
// description.
#include <stdexcept>
#include <string>

namespace brookvoice {

class SortformerError : public std::runtime_error {
public:
    enum class Code {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData
    };

    static SortformerError modelLoadFailed(const std::string& text) {
        // For the detail "no such folder", what() reads "Failed to load Sortformer model: no such
        // folder" while text() stays "no such folder".
        return {Code::modelLoadFailed, "Failed to load Sortformer model: " + text, text};
    }
    static SortformerError preprocessorFailed(const std::string& text) {
        return {Code::preprocessorFailed, "Preprocessor failed: " + text, text};
    }
    static SortformerError inferenceFailed(const std::string& text) {
        return {Code::inferenceFailed, "Inference failed: " + text, text};
    }
    static SortformerError invalidState(const std::string& text) {
        return {Code::invalidState, "Invalid state: " + text, text};
    }
    static SortformerError configurationError(const std::string& text) {
        return {Code::configurationError, "Configuration error: " + text, text};
    }
    static SortformerError insufficientChunkLength(const std::string& text) {
        return {Code::insufficientChunkLength, "Insufficient chunk length: " + text, text};
    }
    static SortformerError insufficientPredsLength(const std::string& text) {
        return {Code::insufficientPredsLength, "Insufficient preds length: " + text, text};
    }
    static SortformerError notInitialized() {
        return {Code::notInitialized, "Sortformer diarizer not initialized. Call initialize() first.", {}};
    }
    static SortformerError invalidAudioData() { return {Code::invalidAudioData, "Invalid audio data provided.", {}}; }

    Code code() const { return code_; }
    // The case's payload; empty for the cases without one.
    const std::string& text() const { return text_; }
    std::string errorDescription() const { return what(); }

private:
    // Left non-explicit because the factories return braced lists, which need an implicit
    // conversion; the empty braces in the cases without a detail become an empty text.
    SortformerError(Code code, const std::string& description, std::string text)
        : std::runtime_error(description), code_(code), text_(std::move(text)) {}

    Code code_;
    std::string text_;
};

}  // namespace brookvoice
