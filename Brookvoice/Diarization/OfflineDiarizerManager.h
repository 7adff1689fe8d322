#pragma once
// The offline diarizer: prepares its models and turns one recording into
// timed speaker turns. Segmentation and embedding extraction run side by side
// on two threads; clustering, assignment and reconstruction follow on the
// calling thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Diarization/DiarizationResult.h"
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerModels.h"
#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"
#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class OfflineDiarizerManager final {
public:
    // (processed windows, expected windows); called on the segmentation thread.
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t expected)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});

    void initialize(OfflineDiarizerModels models);
    // `directory` is the models root (the parent of "speaker-diarization").
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progressCallback = {});
    DiarizationResult process(const AudioSampleSource& audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {});
    // Any audio file the media layer decodes; converted to mono at the
    // configured rate through a temporary file that is always removed.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = {});

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    // The steps between clustering and reconstruction (public for tests).
    static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                             const VBxOutput& vbxOutput,
                                                             const std::vector<std::int64_t>& initialClusters);
    static std::vector<std::vector<double>> computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                                         const std::vector<std::int64_t>& clusters);
    static std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& embeddings);
    static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                      const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                        const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                        const std::vector<std::int64_t>& assignments,
                                                                        std::int64_t clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<std::int64_t>& assignments,
                                                                  const AppLogger& logger);
    static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                 const std::vector<std::int64_t>& assignments, const std::string& path);

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void purgeDiarizerRepo(const std::filesystem::path& base) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace brookvoice
