#pragma once
// Speaker embeddings from the filter-bank model and the embedding model:
// one per local speaker and window of the segmentation, weighted by that
// speaker's activity mask, projected through the PLDA transform.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"
#include "Brookvoice/Diarization/PLDATransform.h"
#include "Brookvoice/Diarization/SegmentationChunkStream.h"
#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class OfflineEmbeddingExtractor {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    using MLMultiArray = platform::ml::MLMultiArray;

    // Reads the two models' contracts. A model that does not meet it is
    // logged at error level and throws OfflineDiarizationError::modelNotLoaded
    // with the same text, so no extractor exists for it.
    OfflineEmbeddingExtractor(Model fbankModel, Model embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    // The whole recording, window by window as the stream delivers them.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkStream& segmentationStream,
                                                  std::stop_token stop = {}) const;
    // The same over a finished segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio, const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    // One embedding of a time span, without PLDA projection.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    MLMultiArray prepareFbankInput(const float* chunkPointer, std::int64_t length) const;
    std::vector<MLMultiArray> runFbankBatch(const std::vector<MLMultiArray>& audioArrays) const;
    MLMultiArray runFbankModel(const MLMultiArray& audioArray) const;
    MLMultiArray prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<float> runEmbeddingModel(const MLMultiArray& fbankFeatures, const MLMultiArray& weightsArray) const;

    Model fbankModel;
    Model embeddingModel;
    PLDATransform pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    std::vector<std::int64_t> fbankInputShape;
    std::vector<std::int64_t> weightInputShape;
    std::int64_t audioSampleCount = 1;
    std::int64_t weightFrameCount = 1;
    std::int64_t modelBatchLimit = 1;
    std::string embeddingOutputName = "embedding";

private:
    void performEmbeddingWarmup() const;
};

}  // namespace brookvoice
