#pragma once
// Turns an echo-cancellation back-end into a stream: compensates its one-hop
// delay and decides sample by sample whether the cleaned or the unprocessed
// microphone sample goes out. Before the far end has ever sounded, and after
// more than one second of digital silence from it, the microphone passes
// through untouched. One canceller serves one recording.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "scribwell/core/Audio/EchoCancellationBackend.h"

namespace scribwell {

class EchoCanceller {
public:
    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t hopSize = 256;

    enum class PreservationKind { mixed, none, all };
    struct Preservation {
        PreservationKind kind = PreservationKind::none;
        // `mixed`: true keeps the unprocessed microphone sample.
        std::vector<bool> keep;
    };
    struct Pending {
        std::vector<float> microphone;
        Preservation preservation;
    };

    // Throws EchoCancellationError (unsupportedFormat).
    explicit EchoCanceller(std::unique_ptr<EchoCancellationBackend> backend);
    // The library and model found by LocalVQEAssets::resolve(). Throws.
    static std::unique_ptr<EchoCanceller> makeDefault();

    // Nothing for the first hop, afterwards the finished previous hop. Throws.
    std::optional<std::vector<float>> process(const std::vector<float>& microphone, const std::vector<float>& reference);
    // The last pending hop, finished; nothing when there is none or already finished.
    std::optional<std::vector<float>> finish();

    bool hasSeenActiveReference() const { return hasSeenActiveReference_; }
    int64_t silentReferenceSamples() const { return silentReferenceSamples_; }

private:
    static std::vector<float> select(std::vector<float> candidate, const Pending& pending);

    std::unique_ptr<EchoCancellationBackend> backend_;
    std::optional<Pending> pending_;
    bool hasSeenActiveReference_ = false;
    int64_t silentReferenceSamples_ = 0;
    bool finished_ = false;
};

}  // namespace scribwell
