#pragma once
// Powerset segmentation of a whole recording in overlapping windows, up to
// 32 windows per model call, decoded into the active local speakers of every
// frame. Each window is handed on as soon as it is decoded.
#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"
#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

enum class SegmentationChunkContinuation { proceed = 0, stop = 1 };

class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    // Throws OfflineDiarizationError, the model's MLError, the source's
    // error, or platform::CancelledError.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               std::stop_token stop = {});

    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    // The local speakers of each powerset class.
    static const std::array<std::vector<int>, 8> powerset;
};

}  // namespace brookvoice
