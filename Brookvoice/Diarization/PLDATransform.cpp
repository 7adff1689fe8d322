/*
 * Runs speaker embeddings through the rho model and compares the resulting rows. The list form of
 * transform checks each length, makes one warm-up prediction, then passes consecutive slices to
 * transformBatch and joins their rows in input order. The single form wraps its vector in a list
 * and takes the same path. Model inputs come from the shared memory optimizer, while score is
 * plain arithmetic on two finished rows. The psi vector is only stored here, for others to read.
 */
#include "Brookvoice/Diarization/PLDATransform.h"

#include <cmath>
#include <cstring>

#include "Brookvoice/Diarization/ModelOutputReader.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel(std::move(pldaRhoModel)),
      psi(std::move(psi)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      logger("OfflinePLDA") {}

namespace {
// Reads the first and the last element once, as the runtime's prefetch does.
void prefetch(const MLMultiArray& array) {
    // With no elements, the last index below would be -1.
    if (array.count() < 1) return;
    // Reading through volatile keeps the compiler from dropping loads whose values are never used.
    volatile double first = array.value(0);
    volatile double last = array.value(array.count() - 1);
    (void)first;
    (void)last;
}
}  // namespace

// Sends one all-zero embedding through the model and discards the result. A standard exception is
// logged and swallowed, so a failed warm-up does not stop the real batches, which report their own
// errors.
void PLDATransform::performWarmup() const {
    try {
        auto buffer = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                       {1, embeddingDimension}, MLMultiArrayDataType::float32);
        // The factor sizeof(float) must match the float32 type requested above.
        std::memset(buffer.dataPointer(), 0, static_cast<std::size_t>(buffer.storageExtent()) * sizeof(float));
        ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue(buffer)}});
        prefetch(buffer);
        pldaRhoModel->prediction(input);
    } catch (const std::exception& error) {
        logger.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
}

// Handles the half-open range from begin to end. The caller must have checked the lengths, because
// the copy below reads embeddingDimension floats from each row without looking at its size.
std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t begin, std::size_t end) const {
    const std::int64_t n = static_cast<std::int64_t>(end - begin);
    if (n == 0) return {};
    if (n > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(n));
    MLMultiArray input = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    float* data = static_cast<float*>(input.dataPointer());
    // Rows are placed by the array's own stride, so the copy stays right if its rows are padded.
    const std::int64_t rowStride = input.strides()[0];
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(data + i * rowStride, embeddings[begin + static_cast<std::size_t>(i)].data(),
                    static_cast<std::size_t>(embeddingDimension) * sizeof(float));
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue(input)}});
    prefetch(input);
    auto output = pldaRhoModel->prediction(provider);
    auto rho = output ? output->featureValue("rho") : std::nullopt;
    if (!rho || !rho->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    std::vector<float> values = readModelFloats(rho->multiArrayValue(), n * rhoDimension, "PldaRho rho");
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
    // The values are taken as consecutive rows and widened to double. With 128 values per row, row
    // 2 takes indices 256 to 383.
    for (std::int64_t i = 0; i < n; ++i)
        rows[static_cast<std::size_t>(i)].assign(values.begin() + i * rhoDimension,
                                                 values.begin() + (i + 1) * rhoDimension);
    return rows;
}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    // All lengths are checked before the model runs, so one wrong embedding fails the whole call
    // without a prediction.
    for (const auto& e : embeddings)
        if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(e.size()));
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    performWarmup();
    const std::size_t batch = static_cast<std::size_t>(maxBatchSize);
    // With a batch size of 32, 70 embeddings give the ranges 0-32, 32-64 and 64-70. Cancellation
    // is noticed between batches, not during a prediction.
    for (std::size_t start = 0; start < embeddings.size(); start += batch) {
        platform::throwIfCancelled(stop);
        auto part = transformBatch(embeddings, start, std::min(start + batch, embeddings.size()));
        for (auto& row : part) rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, stop);
    return rows.empty() ? std::vector<double>{} : rows.front();
}

// Cosine similarity: (3, 4, 0, ...) against (4, 3, 0, ...) gives 24 / (5 * 5) = 0.96. Vectors of
// the wrong length score 0 instead of throwing.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0.0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double denominator = std::sqrt(aa) * std::sqrt(bb);
    // A zero vector makes the denominator 0, and a NaN fails the comparison too, so both score 0.
    return denominator > 0 ? dot / denominator : 0.0;
}

}  // namespace brookvoice
