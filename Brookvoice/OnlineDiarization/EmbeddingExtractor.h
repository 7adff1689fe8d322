#pragma once
// Runs the speaker-embedding model on a 10-second waveform with one frame mask
// per local speaker and returns one 256-value embedding per mask, as the
// model gives it (not normalised).
//
// Model contract: inputs "waveform" float32 [3, 160000] and "mask" float32
// [3, F]; output "embedding" float32 [3, 256]. Only row 0 carries data: the
// audio repeated to fill 10 s, and the mask repeated in step with it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel);

    // One embedding per mask, in mask order. A mask whose weights sum below
    // `minActivityThreshold`, or a model output without "embedding", gives
    // 256 zeros. Masks are as long as the first one. Throws
    // DiarizerError(memoryAllocationFailed), DiarizerError(processingFailed)
    // for an output shorter than 256 values, or the model's MLError.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

    std::shared_ptr<platform::ml::MLModel> wespeakerModel;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
};

}  // namespace brookvoice
