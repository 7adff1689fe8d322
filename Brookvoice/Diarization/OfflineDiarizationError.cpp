/*
 * Builds the text of each error from its code and the caller's detail.
 */
#include "Brookvoice/Diarization/OfflineDiarizationError.h"

namespace brookvoice {

std::string OfflineDiarizationError::describe(Code code, const std::string& message) {
    switch (code) {
    case Code::modelNotLoaded: return "Model not loaded: " + message;
    case Code::invalidConfiguration: return "Invalid configuration: " + message;
    case Code::invalidBatchSize: return "Invalid batch size: " + message;
    case Code::processingFailed: return "Processing failed: " + message;
    case Code::exportFailed: return "Failed to export data: " + message;
    case Code::noSpeechDetected: return "No speech detected in audio";
    }
    // Covers a value outside the enumerators, such as one cast from an integer.
    return "Processing failed: " + message;
}

// The base class is initialised first, so `describe` reads `message` before it is moved into the
// member.
OfflineDiarizationError::OfflineDiarizationError(Code code, std::string message)
    : std::runtime_error(describe(code, message)), code_(code), message_(std::move(message)) {}

}  // namespace brookvoice
