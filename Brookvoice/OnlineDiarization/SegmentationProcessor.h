#pragma once
// Runs the powerset speaker-segmentation model over one window of 16 kHz
// mono audio and turns its per-frame class scores into a per-frame activity
// grid of up to three local speakers (each value 0 or 1).
//
// Model contract: input "audio" float32 [1, 1, chunkSize]; output "segments"
// float32 [batch, frames, 7], the score of each class per frame. Class 0 is
// silence, 1-3 one of speakers 0-2, 4-6 the pairs (0,1), (0,2), (1,2).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

// Frame-major activity of batch 0: `at(frame, speaker)`.
struct SegmentationGrid {
    static constexpr std::int64_t speakers = 3;
    std::int64_t frames = 0;
    std::vector<float> values;

    float at(std::int64_t frame, std::int64_t speaker) const {
        return values[static_cast<std::size_t>(frame * speakers + speaker)];
    }
};

class SegmentationProcessor {
public:
    struct Segments {
        SegmentationGrid segments;
        // The model's raw output, handed back unread.
        std::shared_ptr<platform::ml::MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor();

    // The first `chunkSize` samples (zero-padded when shorter) through the
    // model. Throws DiarizerError (memoryAllocationFailed, or processingFailed
    // "Missing segments output from segmentation model") or the model's
    // MLError.
    Segments getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                         std::int64_t chunkSize);

    // The most likely class of each frame (the lowest on ties) as its active
    // speakers. `scores` holds `frames` rows of `classes` values.
    static SegmentationGrid powersetConversion(std::span<const float> scores, std::int64_t frames,
                                               std::int64_t classes);

    // The local speakers of each powerset class.
    static const std::array<std::vector<int>, 7> powerset;

    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace brookvoice
