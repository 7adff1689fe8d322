/*
 * Brings up the native echo canceller and passes it one hop at a time, turning its status codes
 * into exceptions. Construction works on local variables and fills the members only after the last
 * check, so process() can rely on a live context and a known hop size.
 */
#include "scribwell/core/Audio/LocalVQEBackend.h"

#include <cmath>
#include <limits>

#include "platform/crypto/Sha256.h"
#include "scribwell/core/Audio/EchoCancellationError.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"

namespace scribwell {

LocalVQEBackend::LocalVQEBackend(const std::filesystem::path& libraryURL, const std::filesystem::path& modelURL) {
    if (platform::Sha256::hexOfFile(modelURL) != LocalVQEAssets::expectedModelDigest)
        throw EchoCancellationError::invalidModel(modelURL);

    std::unique_ptr<platform::EchoLibrary> library;
    try {
        library = platform::EchoLibrary::open(libraryURL);
    } catch (const platform::EchoLibrary::LoadError& e) {
        if (e.kind() == platform::EchoLibrary::LoadError::Kind::missingSymbol)
            throw EchoCancellationError::missingSymbol(e.detail());
        throw EchoCancellationError::nativeLibrary(libraryURL, e.detail());
    }
    auto context = library->create(modelURL.c_str());
    if (context == 0) throw EchoCancellationError::modelLoad("native loader returned an empty context");
    int64_t rate = library->sampleRate(context);
    int64_t hop = library->hopLength(context);
    // The same values as EchoCanceller's sampleRate and hopSize, which checks them again; change
    // them together.
    if (rate != 16000 || hop != 256) {
        // The destructor does not run when a constructor throws, so each failure after create()
        // has to free the context by hand, while the library is still held.
        library->free(context);
        throw EchoCancellationError::unsupportedFormat(rate, hop);
    }
    if (int32_t status = library->setNoiseGate(context, 0, -45.0f); status != 0) {
        library->free(context);
        throw EchoCancellationError::processing(status, "could not disable the residual noise gate");
    }
    sampleRate_ = rate;
    hopSize_ = hop;
    library_ = std::move(library);
    context_ = context;
}

LocalVQEBackend::~LocalVQEBackend() {
    if (library_ && context_) library_->free(context_);
    // Released after the context, because freeing the context calls into the library.
    library_.reset();
}

std::vector<float> LocalVQEBackend::process(const std::vector<float>& microphone, const std::vector<float>& reference) {
    // The native call takes a single length for both inputs and the output, so a shorter reference
    // would be read past its end.
    if (static_cast<int64_t>(microphone.size()) != hopSize_ || reference.size() != microphone.size())
        throw EchoCancellationError::invalidFrame(hopSize_, static_cast<int64_t>(microphone.size()),
                                                  static_cast<int64_t>(reference.size()));
    std::vector<float> output(microphone.size(), 0.0f);
    int32_t status = library_->processFrame(context_, microphone.data(), reference.data(),
                                            static_cast<int32_t>(microphone.size()), output.data());
    if (status != 0) {
        // The error text may be null, which std::string must not be given.
        const char* text = library_->lastError(context_);
        throw EchoCancellationError::processing(status, text ? text : "unknown error");
    }
    // One NaN or infinite sample rejects the whole hop, so neither gets into the recording.
    for (float sample : output)
        if (!std::isfinite(sample)) throw EchoCancellationError::invalidOutput();
    return output;
}

}  // namespace scribwell
