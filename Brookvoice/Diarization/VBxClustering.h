#pragma once
// Variational-Bayes refinement of the agglomerative partition over the PLDA
// features, and re-clustering by k-means when the speaker count falls
// outside the caller's bounds.
#include <cstdint>
#include <optional>
#include <vector>

#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"
#include "Brookvoice/Diarization/SpeakerCountConstraints.h"
#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class PLDATransform;

class VBxClustering {
public:
    // `psi` is the PLDA transform's psi vector (the only part of it read here).
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger = AppLogger("OfflineVBx"));
    VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform,
                  AppLogger logger = AppLogger("OfflineVBx"));

    // Never fail.
    VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::vector<std::int64_t>& initialClusters,
                                    const std::optional<SpeakerCountConstraints>& constraints) const;
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    struct Run {
        std::vector<double> gamma;  // T x S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    // The iteration itself. Throws std::runtime_error when a size does not
    // fit the 32-bit dimensions of the matrix routines.
    static Run runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                      const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                      std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    OfflineDiarizerConfig config;
    std::vector<double> psi;
    AppLogger logger;
};

}  // namespace brookvoice
