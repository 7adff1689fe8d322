#pragma once
// One model step's prediction rows as a diarizer hands them to its timeline:
// finalized rows (which never change) starting at `startFrame`, then the
// tentative rows after them (replaced by the next step). Rows are frame-major
// flat arrays: slot s of row f at f x numSpeakers + s.
#include <cstdint>
#include <vector>

namespace brookvoice {

struct DiarizerChunkResult {
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount)
        : finalizedPredictions(std::move(finalizedPredictions)),
          finalizedFrameCount(finalizedFrameCount),
          startFrame(startFrame),
          tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount;
    std::int64_t startFrame;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // The value of a chunk-relative frame and slot; 0 outside the rows.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
        return lookup(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
    }
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
        return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
    }

private:
    static float lookup(const std::vector<float>& rows, std::int64_t frames, std::int64_t speaker, std::int64_t frame,
                        std::int64_t numSpeakers) {
        if (frame < 0 || speaker < 0 || frame >= frames || speaker >= numSpeakers) return 0;
        const std::int64_t at = frame * numSpeakers + speaker;
        return at < static_cast<std::int64_t>(rows.size()) ? rows[static_cast<std::size_t>(at)] : 0;
    }
};

}  // namespace brookvoice
