#pragma once
// What every end-to-end streaming diarizer offers: audio in, per-frame
// speaker-slot probabilities out, fed into one shared DiarizerTimeline that
// turns them into speaker segments. Diarizers are shared objects; each
// implements every operation below.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Brookvoice/OnlineDiarization/DiarizerSpeaker.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimeline.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineUpdate.h"

namespace brookvoice {

class Diarizer {
public:
    // Called as chunks complete: amount processed so far, total amount,
    // chunks processed.
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;

    virtual ~Diarizer() = default;

    // The models are loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Output frames produced so far in the current session.
    virtual std::int64_t numFramesProcessed() const = 0;
    // Known once the models are loaded.
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers audio, converted from `sourceSampleRate` to the model's rate
    // when a rate is given; empty input changes nothing. Throws when the
    // diarizer is not ready.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over the buffered audio that is ready; nothing when no
    // new frames came out.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording from a fresh session. The speakers already on the
    // timeline are kept when `keepingEnrolledSpeakers` is true, removed when
    // false, and when absent kept exactly when nothing was streamed since the
    // last reset or enrolment.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    // A new session: streaming state and timeline cleared, models kept.
    virtual void reset() = 0;
    // Releases the models and the streaming state.
    virtual void cleanup() = 0;
    // Runs a clip of one known speaker, names the slot it activates (a name
    // already there is replaced only when asked) and returns that speaker.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Processes what is still buffered and finalizes the timeline.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace brookvoice
