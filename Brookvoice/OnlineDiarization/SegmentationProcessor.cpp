/*
 * Fills a pooled input array with one chunk of audio, runs the segmentation model on it and
 * reduces the class scores to a 0/1 grid of speakers per frame. getSegments makes the model call
 * and checks the output's presence and shape; powersetConversion then works only on the flat rows
 * it is handed and uses no instance state. A missing, misshapen or unreadable output ends in
 * DiarizerError.
 */
#include "Brookvoice/OnlineDiarization/SegmentationProcessor.h"

#include <algorithm>
#include <cstring>

#include "Brookvoice/Diarization/ModelOutputReader.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Foundation/DiarizerError.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"

namespace brookvoice {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The position in this table is the class number, so the order has to follow the model's classes:
// index 5 holds speakers 0 and 2. Entries serve as unchecked column offsets into the grid and must
// stay below SegmentationGrid::speakers.
const std::array<std::vector<int>, 7> SegmentationProcessor::powerset = {
    std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};

SegmentationProcessor::SegmentationProcessor()
    : logger("Segmentation"), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Segments SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                   const platform::ml::MLModel& segmentationModel,
                                                                   std::int64_t chunkSize) {
    // One aligned input array serves every call (fresh arrays of this size
    // cost more in page faults than the copy).
    MLMultiArray audio = memoryOptimizer->getPooledBuffer("segmentation_audio", {1, 1, chunkSize},
                                                          MLMultiArrayDataType::float32);
    // Samples past chunkSize are dropped. With a chunk of 160000, an input of 200000 samples
    // copies 160000, while one of 100000 leaves 60000 places to be zeroed.
    const std::int64_t n = std::min<std::int64_t>(chunkSize, static_cast<std::int64_t>(audioChunk.size()));
    // The innermost dimension is contiguous: the samples, then zeros.
    auto* data = static_cast<float*>(audio.dataPointer());
    if (n > 0) std::memcpy(data, audioChunk.data(), static_cast<std::size_t>(n) * sizeof(float));
    // The pooled array is reused, so without this fill a short chunk would be followed by samples
    // from an earlier call.
    std::fill(data + n, data + chunkSize, 0.0f);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(audio)}});
    auto output = segmentationModel.prediction(input);
    const auto value = output->featureValue("segments");
    if (!value || !value->multiArrayValue())
        throw DiarizerError(DiarizerError::Code::processingFailed, "Missing segments output from segmentation model");
    const MLMultiArray& scores = value->multiArrayValue();
    if (scores.shape().size() < 3)
        throw DiarizerError(DiarizerError::Code::processingFailed, "Unexpected segments output shape");
    const std::int64_t frames = scores.shape()[1], classes = scores.shape()[2];
    std::vector<float> rows;
    try {
        // The count covers a single batch: 589 frames of 7 classes ask for 4123 values, whatever
        // the batch dimension says.
        rows = readModelFloats(scores, frames * classes, "Segmentation");
    } catch (const OfflineDiarizationError& error) {
        throw DiarizerError(DiarizerError::Code::processingFailed, error.message());
    }
    return {powersetConversion(rows, frames, classes), std::move(output)};
}

// Picks the best-scoring class of each frame and sets the cells of its speakers. If class 4 wins
// in frame 2, speakers 0 and 1 are active and the values at 2 * 3 + 0 = 6 and 2 * 3 + 1 = 7 become
// 1; the third cell keeps its initial 0.
SegmentationGrid SegmentationProcessor::powersetConversion(std::span<const float> scores, std::int64_t frames,
                                                           std::int64_t classes) {
    SegmentationGrid grid;
    grid.frames = frames;
    grid.values.assign(static_cast<std::size_t>(frames * SegmentationGrid::speakers), 0.0f);
    if (classes <= 0) return grid;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* row = scores.data() + f * classes;
        std::int64_t best = 0;
        // The strict comparison lets an earlier class keep its place, so a row of equal scores
        // yields class 0, silence.
        for (std::int64_t c = 1; c < classes; ++c)
            if (row[c] > row[best]) best = c;
        // Classes beyond the table name no speakers.
        if (best >= static_cast<std::int64_t>(powerset.size())) continue;
        for (int speaker : powerset[static_cast<std::size_t>(best)])
            grid.values[static_cast<std::size_t>(f * SegmentationGrid::speakers + speaker)] = 1.0f;
    }
    return grid;
}

}  // namespace brookvoice
