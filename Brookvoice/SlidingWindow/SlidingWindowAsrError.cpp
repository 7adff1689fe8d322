/*
 * Builds each error from a kind, a full sentence and a payload, the part of the sentence that
 * differs from case to case. The factories that wrap another error turn it into text first and
 * then keep the exception itself, so a handler can still rethrow the cause. Kinds with nothing to
 * add carry an empty payload.
 */
#include "Brookvoice/SlidingWindow/SlidingWindowAsrError.h"

#include "platform/dispatch/ErrorText.h"

namespace brookvoice {

std::string audioSourceName(AudioSource source) {
    // Every value other than microphone prints as "system".
    return source == AudioSource::microphone ? "microphone" : "system";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    const auto name = audioSourceName(source);
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + name, name};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr cause) {
    // Read before the pointer is moved into the result below; the same text ends the description
    // and forms the payload.
    const auto text = platform::errorText(cause);
    return {Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + text, text, std::move(cause)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr cause) {
    const auto text = platform::errorText(cause);
    return {Kind::audioConversionFailed, "Audio conversion failed: " + text, text, std::move(cause)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr cause) {
    const auto text = platform::errorText(cause);
    return {Kind::modelProcessingFailed, "Model processing failed: " + text, text, std::move(cause)};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded", {}};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred", {}};
}

}  // namespace brookvoice
