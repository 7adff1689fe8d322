/*
 * An exception that pairs its message with a code, so that a handler can branch on code() and
 * still print what().
 */
#pragma once
// The diarizer's errors; the buffer pool raises two of them.
#include <stdexcept>
#include <string>

namespace brookvoice {

class DiarizerError : public std::runtime_error {
public:
    enum class Code {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds
    };

    // The message is fixed at construction; code() is the part to test.
    explicit DiarizerError(Code code, std::string text = {});
    Code code() const { return code_; }
    static std::string describe(Code code, const std::string& text = {});

private:
    Code code_;
};

}  // namespace brookvoice
