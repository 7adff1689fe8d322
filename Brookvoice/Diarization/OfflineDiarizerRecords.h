#pragma once
// The records that pass between the offline diarizer's stages.
#include <cstdint>
#include <optional>
#include <vector>

namespace brookvoice {

// Frames x columns of single-precision values.
using FloatMatrix = std::vector<std::vector<float>>;

// One decoded analysis window.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    FloatMatrix logProbs;        // frames x classes
    FloatMatrix speakerWeights;  // frames x local speakers, 0.0 or 1.0
};

// Every window of a recording.
struct SegmentationOutput {
    std::vector<FloatMatrix> logProbs;
    std::vector<FloatMatrix> speakerWeights;
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

// One speaker embedding of one local speaker in one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

// The result of clustering the training embeddings.
struct VBxOutput {
    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;
};

}  // namespace brookvoice
