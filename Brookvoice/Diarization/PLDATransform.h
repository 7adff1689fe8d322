#pragma once
// Projection of 256-value speaker embeddings into the 128-value PLDA space
// through the rho model, in batches of at most 32, and a cosine score.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class PLDATransform {
public:
    PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

    // One row of `rhoDimension` doubles per embedding, in input order. Throws
    // OfflineDiarizationError, MLError or platform::CancelledError.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {}) const;

    double score(const std::vector<double>& a, const std::vector<double>& b) const;

    std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;
    std::int64_t embeddingDimension = 256;
    std::int64_t rhoDimension = 128;
    std::int64_t maxBatchSize = 32;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                    std::size_t begin, std::size_t end) const;
};

}  // namespace brookvoice
