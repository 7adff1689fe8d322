#pragma once
// The errors of the sliding-window recogniser and its session, each with its
// fixed description, and the printed name of an audio source.
#include <exception>
#include <stdexcept>
#include <string>

#include "Brookvoice/Audio/AudioSampleSource.h"

namespace brookvoice {

// "microphone" or "system".
std::string audioSourceName(AudioSource source);

class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // The wrapping cases keep the cause and show its description.
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr cause);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr cause);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr cause);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const { return kind_; }
    // The case's own text: the message, the cause's description or the
    // source's name; empty for the cases without a payload.
    const std::string& payload() const { return payload_; }
    // The wrapped error, when the case carries one.
    std::exception_ptr cause() const { return cause_; }
    std::string errorDescription() const { return what(); }

private:
    SlidingWindowAsrError(Kind kind, const std::string& description, std::string payload, std::exception_ptr cause = {})
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)), cause_(std::move(cause)) {}
    Kind kind_;
    std::string payload_;
    std::exception_ptr cause_;
};

}  // namespace brookvoice
