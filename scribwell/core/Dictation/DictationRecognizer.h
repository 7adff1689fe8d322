#pragma once
// A dictation recogniser: 16 kHz mono samples in, text out. Implementations
// run one call at a time; prepare may download a model and reports progress
// (a fraction 0…1) from any thread.
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace scribwell {

// Text asked for before a successful prepare, or after release.
class DictationNotReady : public std::runtime_error {
public:
    DictationNotReady() : std::runtime_error("the dictation recogniser is not ready") {}
};

class DictationRecognizer {
public:
    virtual ~DictationRecognizer() = default;
    // The identifier of the model in use.
    virtual std::string name() const = 0;
    // Makes the recogniser ready; nothing when it is. Throws what fails.
    virtual void prepare(std::function<void(double)> progress, std::stop_token stop) = 0;
    virtual std::string transcribe(const std::vector<float>& samples, std::stop_token stop) = 0;
    // Frees the model; prepare may follow again. Never throws.
    virtual void release() = 0;
};

}  // namespace scribwell
