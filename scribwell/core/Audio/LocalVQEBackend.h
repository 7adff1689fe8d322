#pragma once
// The loaded echo-cancellation library with one native context: the model
// file's digest is checked before anything is loaded, then the library is
// opened, its entry points looked up, the context created, its format checked
// and its residual noise gate switched off. Built fully or not at all.
#include <filesystem>
#include <memory>

#include "platform/echo/EchoLibrary.h"
#include "scribwell/core/Audio/EchoCancellationBackend.h"

namespace scribwell {

class LocalVQEBackend final : public EchoCancellationBackend {
public:
    // Throws EchoCancellationError, or platform::FileError when the model
    // can't be read.
    LocalVQEBackend(const std::filesystem::path& libraryURL, const std::filesystem::path& modelURL);
    ~LocalVQEBackend() override;
    LocalVQEBackend(const LocalVQEBackend&) = delete;
    LocalVQEBackend& operator=(const LocalVQEBackend&) = delete;

    int64_t sampleRate() const override { return sampleRate_; }
    int64_t hopSize() const override { return hopSize_; }
    std::vector<float> process(const std::vector<float>& microphone, const std::vector<float>& reference) override;

private:
    int64_t sampleRate_ = 0;
    int64_t hopSize_ = 0;
    std::unique_ptr<platform::EchoLibrary> library_;
    platform::EchoLibrary::Context context_ = 0;
};

}  // namespace scribwell
