/*
 * Pairs each detector failure with a code to branch on and a message to show, the latter kept by
 * std::runtime_error.
 */
#pragma once
// The voice-activity detector's errors.
#include <stdexcept>
#include <string>

namespace brookvoice {

class VadError : public std::runtime_error {
public:
    enum class Code { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(const std::string& text) {
        return {Code::modelProcessingFailed, "Model processing failed: " + text};
    }
    static VadError notInitialized() { return {Code::notInitialized, "VAD system not initialized"}; }
    static VadError modelLoadingFailed() { return {Code::modelLoadingFailed, "Failed to load VAD model"}; }

    Code code() const { return code_; }

private:
    // Private, so errors come from the factories above and a code cannot be paired with another
    // code's message.
    VadError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code_;
};

}  // namespace brookvoice
