/*
 * Maps each error code to a fixed English message, which the constructor hands to
 * std::runtime_error so that what() returns it.
 */
#include "Brookvoice/Foundation/DiarizerError.h"

namespace brookvoice {

std::string DiarizerError::describe(Code code, const std::string& text) {
    // Only processingFailed uses the text; for other codes it is dropped. Without a default label,
    // compilers can warn when a new code lacks a message.
    switch (code) {
    case Code::processingFailed: return "Processing failed: " + text;
    case Code::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case Code::modelDownloadFailed: return "Failed to download required models.";
    case Code::modelCompilationFailed: return "Failed to compile models.";
    case Code::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case Code::invalidAudioData: return "Invalid audio data provided.";
    case Code::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case Code::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return "Diarization failed.";
}

DiarizerError::DiarizerError(Code code, std::string text) : std::runtime_error(describe(code, text)), code_(code) {}

}  // namespace brookvoice
