#pragma once
// The echo-cancellation library, loaded at run time with the platform's
// dynamic loader (all symbols resolved at once, kept local to the handle),
// and its seven plain entry points.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class EchoLibrary {
public:
    using Context = uintptr_t;
    using NewFn = Context (*)(const char* modelPath);
    using FreeFn = void (*)(Context);
    using ProcessFrameFn = int32_t (*)(Context, const float* microphone, const float* reference, int32_t count,
                                       float* output);
    using LastErrorFn = const char* (*)(Context);
    using SampleRateFn = int32_t (*)(Context);
    using HopLengthFn = int32_t (*)(Context);
    using SetNoiseGateFn = int32_t (*)(Context, int32_t enabled, float thresholdDb);

    // The entry points in the order they are looked up (and a missing one reported).
    static constexpr const char* kSymbolNames[7] = {
        "localvqe_new",         "localvqe_free",        "localvqe_process_frame_f32", "localvqe_last_error",
        "localvqe_sample_rate", "localvqe_hop_length", "localvqe_set_noise_gate"};

    class LoadError : public std::runtime_error {
    public:
        enum class Kind { loader, missingSymbol };
        LoadError(Kind kind, std::string detail) : std::runtime_error(detail), kind_(kind), detail_(std::move(detail)) {}
        Kind kind() const { return kind_; }
        // The loader's text, or the name of the missing entry point.
        const std::string& detail() const { return detail_; }

    private:
        Kind kind_;
        std::string detail_;
    };

    // Throws LoadError; on a missing entry point the library is closed again.
    static std::unique_ptr<EchoLibrary> open(const std::filesystem::path& path);
    ~EchoLibrary();
    EchoLibrary(const EchoLibrary&) = delete;
    EchoLibrary& operator=(const EchoLibrary&) = delete;

    NewFn create = nullptr;
    FreeFn free = nullptr;
    ProcessFrameFn processFrame = nullptr;
    LastErrorFn lastError = nullptr;
    SampleRateFn sampleRate = nullptr;
    HopLengthFn hopLength = nullptr;
    SetNoiseGateFn setNoiseGate = nullptr;

private:
    explicit EchoLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace platform
