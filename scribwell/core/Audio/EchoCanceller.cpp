/*
 * Pairs each cleaned hop with the microphone hop it belongs to, which came one call earlier.
 * process() runs the backend, works out from the reference which samples of the current hop stay
 * unprocessed, and stores that decision with the microphone audio. The next call, or finish() for
 * the last hop, applies it to the backend's output. The silence count runs on across hops, so they
 * must arrive in order.
 */
#include "scribwell/core/Audio/EchoCanceller.h"

#include "scribwell/core/Audio/EchoCancellationError.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"
#include "scribwell/core/Audio/LocalVQEBackend.h"

namespace scribwell {

namespace {
// One second of far-end digital silence at 16 kHz.
constexpr int64_t kSilenceLimit = 16000;
}

EchoCanceller::EchoCanceller(std::unique_ptr<EchoCancellationBackend> backend) : backend_(std::move(backend)) {
    if (backend_->sampleRate() != sampleRate || backend_->hopSize() != hopSize)
        throw EchoCancellationError::unsupportedFormat(backend_->sampleRate(), backend_->hopSize());
}

std::unique_ptr<EchoCanceller> EchoCanceller::makeDefault() {
    auto urls = LocalVQEAssets::resolve();
    return std::make_unique<EchoCanceller>(std::make_unique<LocalVQEBackend>(urls.library, urls.model));
}

std::optional<std::vector<float>> EchoCanceller::process(const std::vector<float>& microphone,
                                                         const std::vector<float>& reference) {
    if (finished_) throw EchoCancellationError::alreadyFinished();
    if (static_cast<int64_t>(microphone.size()) != hopSize || static_cast<int64_t>(reference.size()) != hopSize)
        throw EchoCancellationError::invalidFrame(hopSize, static_cast<int64_t>(microphone.size()),
                                                  static_cast<int64_t>(reference.size()));
    // Runs before any state changes, so a throwing backend leaves the pending hop and the silence
    // count as they were.
    std::vector<float> candidate = backend_->process(microphone, reference);

    std::vector<bool> keep(hopSize);
    int64_t kept = 0;
    for (int64_t i = 0; i < hopSize; ++i) {
        // Only exact zeros count as silence; the faintest noise restarts the count.
        if (reference[i] == 0.0f) {
            if (!hasSeenActiveReference_) {
                keep[i] = true;
            } else {
                int64_t count = silentReferenceSamples_ + 1;
                // Capped one past the limit, which is enough to keep the comparison true without
                // growing. After sound stops at a hop's end, 62 silent hops make 15872 samples, so
                // the switch falls in the 63rd: indexes 0 to 127 stay cleaned, 128 to 255 are
                // kept, and the hop is mixed.
                silentReferenceSamples_ = std::min(count, kSilenceLimit + 1);
                keep[i] = count > kSilenceLimit;
            }
        } else {
            keep[i] = false;
            hasSeenActiveReference_ = true;
            silentReferenceSamples_ = 0;
        }
        kept += keep[i] ? 1 : 0;
    }
    Preservation preservation;
    if (kept == hopSize)
        preservation.kind = PreservationKind::all;
    else if (kept == 0)
        preservation.kind = PreservationKind::none;
    else
        preservation = {PreservationKind::mixed, std::move(keep)};

    std::optional<Pending> previous = std::move(pending_);
    pending_ = Pending{microphone, std::move(preservation)};
    if (!previous) return std::nullopt;
    return select(std::move(candidate), *previous);
}

std::optional<std::vector<float>> EchoCanceller::finish() {
    if (finished_) return std::nullopt;
    // Set first, so that a failure while flushing cannot lead to a second flush.
    finished_ = true;
    if (!pending_) return std::nullopt;
    Pending taken = std::move(*pending_);
    pending_.reset();
    // A silent hop pushes out the cleaned audio still held back by the delay.
    std::vector<float> zeros(hopSize, 0.0f);
    return select(backend_->process(zeros, zeros), taken);
}

std::vector<float> EchoCanceller::select(std::vector<float> candidate, const Pending& pending) {
    switch (pending.preservation.kind) {
    case PreservationKind::none:
        return candidate;
    case PreservationKind::all:
        return pending.microphone;
    case PreservationKind::mixed:
        // The candidate must not be longer than a hop, as the mask and microphone are indexed
        // alongside it.
        for (size_t i = 0; i < candidate.size(); ++i)
            if (pending.preservation.keep[i]) candidate[i] = pending.microphone[i];
        return candidate;
    }
    return candidate;
}

}  // namespace scribwell
