/*
 * Gathers the failures of the echo canceller in one exception type, so callers can catch them
 * together and tell them apart by kind. Each factory pairs one kind with a text built from the
 * details at hand, and the private constructor keeps other pairings from being made.
 */
#pragma once
// Failures of finding, loading and running the echo canceller.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace scribwell {

class EchoCancellationError : public std::runtime_error {
public:
    enum class Kind {
        missingAsset,
        invalidModel,
        nativeLibrary,
        missingSymbol,
        modelLoad,
        unsupportedFormat,
        invalidFrame,
        processing,
        invalidOutput,
        alreadyFinished
    };

    static EchoCancellationError missingAsset(const std::filesystem::path& url) {
        return {Kind::missingAsset, "LocalVQE asset is missing: " + url.string()};
    }
    // Raised before the library is opened, so a wrong model never reaches native code.
    static EchoCancellationError invalidModel(const std::filesystem::path& url) {
        return {Kind::invalidModel, "LocalVQE model failed its SHA-256 check: " + url.string()};
    }
    static EchoCancellationError nativeLibrary(const std::filesystem::path& url, const std::string& message) {
        return {Kind::nativeLibrary, "could not load LocalVQE library at " + url.string() + ": " + message};
    }
    // Kept apart from nativeLibrary: here the library was found but lacks an entry point, whose
    // name is the detail.
    static EchoCancellationError missingSymbol(const std::string& name) {
        return {Kind::missingSymbol, "LocalVQE library is missing required symbol " + name};
    }
    static EchoCancellationError modelLoad(const std::string& message) {
        return {Kind::modelLoad, "could not load the LocalVQE echo model: " + message};
    }
    // Raised by the backend for the native format and by EchoCanceller for whatever backend it is
    // given.
    static EchoCancellationError unsupportedFormat(int64_t sampleRate, int64_t hopSize) {
        return {Kind::unsupportedFormat, "unsupported LocalVQE format: " + std::to_string(sampleRate) + " Hz, " +
                                             std::to_string(hopSize) + "-sample hops"};
    }
    // Carries both sizes, since either input alone can be wrong: 256 microphone and 128 reference
    // samples fail as well.
    static EchoCancellationError invalidFrame(int64_t expected, int64_t microphone, int64_t reference) {
        return {Kind::invalidFrame, "LocalVQE needs " + std::to_string(expected) + " samples per hop; got mic " +
                                        std::to_string(microphone) + ", reference " + std::to_string(reference)};
    }
    // The code is the native status, from a failed frame or from setting up the noise gate.
    static EchoCancellationError processing(int32_t code, const std::string& message) {
        return {Kind::processing, "LocalVQE processing failed (" + std::to_string(code) + "): " + message};
    }
    static EchoCancellationError invalidOutput() { return {Kind::invalidOutput, "LocalVQE returned non-finite audio"}; }
    static EchoCancellationError alreadyFinished() {
        return {Kind::alreadyFinished, "LocalVQE stream was already finished"};
    }

    Kind kind() const { return kind_; }

private:
    // Must stay non-explicit, because the factories return braced lists that convert through it.
    EchoCancellationError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace scribwell
