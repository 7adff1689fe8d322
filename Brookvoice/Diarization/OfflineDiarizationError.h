/*
 * An exception that carries a code to branch on, the caller's bare detail and a full text made
 * from both. The named factories pair each code with its detail.
 */
#pragma once
// The offline diarizer's errors, each with its fixed text.
#include <stdexcept>
#include <string>

namespace brookvoice {

class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Code { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

    // Must stay non-explicit: the factories return braced lists that convert through it.
    OfflineDiarizationError(Code code, std::string message = {});

    static OfflineDiarizationError modelNotLoaded(std::string m) { return {Code::modelNotLoaded, std::move(m)}; }
    static OfflineDiarizationError invalidConfiguration(std::string m) { return {Code::invalidConfiguration, std::move(m)}; }
    static OfflineDiarizationError invalidBatchSize(std::string m) { return {Code::invalidBatchSize, std::move(m)}; }
    static OfflineDiarizationError processingFailed(std::string m) { return {Code::processingFailed, std::move(m)}; }
    static OfflineDiarizationError exportFailed(std::string m) { return {Code::exportFailed, std::move(m)}; }
    // Takes no detail, since its text is fixed.
    static OfflineDiarizationError noSpeechDetected() { return {Code::noSpeechDetected}; }

    Code code() const { return code_; }
    // The detail without the prefix that `what()` puts before it.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }
    // Static, so it can run before the object's own members exist.
    static std::string describe(Code code, const std::string& message);

private:
    Code code_;
    std::string message_;
};

}  // namespace brookvoice
