/*
 * Refines a first assignment of feature rows to speakers by variational Bayes, then brings the
 * speaker count within bounds if asked. refine flattens the rows, turns the initial labels into a
 * soft assignment and hands both to runVBx, which alternates between estimating speaker models and
 * reassigning rows until its objective settles. The strongest speaker of each row becomes its hard
 * label. refineWithConstraints keeps that result when the count fits and otherwise replaces the
 * labels by a K-means run. The matrices are flat and row-major, with t rows, s speakers and d
 * features.
 */
#include "Brookvoice/Diarization/VBxClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/KMeansClustering.h"
#include "Brookvoice/Diarization/PLDATransform.h"
#include "platform/blas/Blas.h"

namespace brookvoice {

using diarization_text::shortest;

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger)
    : config(std::move(config)), psi(std::move(psi)), logger(std::move(logger)) {}

// Copies psi, so the transform need not outlive this object.
VBxClustering::VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform, AppLogger logger)
    : VBxClustering(std::move(config), pldaTransform.psi, std::move(logger)) {}

namespace {
// The BLAS calls take int dimensions, so larger sizes must be refused before the narrowing casts
// in runVBx.
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void processingFailed(const std::string& message) {
    throw std::runtime_error("ASR processing failed: " + message);
}

// Soft-max of a row in place; a row without a usable normaliser becomes uniform.
void softmaxRow(double* row, std::int64_t s, double scale) {
    // Subtracting the largest scaled value makes the biggest exponential exp(0) = 1, so large
    // inputs cannot overflow. A NaN in the row makes the sum NaN and leads to the uniform row.
    double m = -std::numeric_limits<double>::infinity();
    for (std::int64_t k = 0; k < s; ++k) m = std::max(m, scale * row[k]);
    double z = 0;
    for (std::int64_t k = 0; k < s; ++k) {
        row[k] = std::exp(scale * row[k] - m);
        z += row[k];
    }
    if (std::isfinite(z) && z > 0) {
        const double inv = 1.0 / z;
        for (std::int64_t k = 0; k < s; ++k) row[k] *= inv;
    } else {
        for (std::int64_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
    }
}
}  // namespace

// Returns the final gamma, the speaker weights pi and one objective value per completed iteration.
// With maxIterations at 0 it gives back the normalised start, uniform weights and no objective
// values.
VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& x, std::int64_t t, std::int64_t d,
                                         const std::vector<double>& phi, std::vector<double> gamma, std::int64_t s,
                                         std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                         double initSmoothing) {
    // Zero rows are accepted here, but at least one speaker and one feature are required.
    if (t > int32Max || t < 0) processingFailed("VBx frame count exceeds supported range");
    if (s > int32Max || s < 1) processingFailed("VBx speaker count exceeds supported range");
    if (d > int32Max || d < 1) processingFailed("VBx feature dimension exceeds supported range");
    // The flat buffers are indexed with 64-bit products; make sure they exist.
    if (static_cast<std::int64_t>(gamma.size()) < t * s || static_cast<std::int64_t>(x.size()) < t * d ||
        static_cast<std::int64_t>(phi.size()) < d)
        processingFailed("VBx input sizes do not match");

    // A negative initSmoothing skips the soft-max and uses gamma as passed in, apart from the
    // normalisation below.
    if (initSmoothing >= 0)
        for (std::int64_t r = 0; r < t; ++r) softmaxRow(gamma.data() + r * s, s, initSmoothing);
    for (std::int64_t r = 0; r < t; ++r) {
        double* row = gamma.data() + r * s;
        double z = 0;
        for (std::int64_t k = 0; k < s; ++k) z += row[k];
        // Each row must sum to 1 before the first iteration, because its entries are used as
        // shares of that row. A row of zeros is spread evenly.
        if (std::isfinite(z) && z > 0) {
            const double inv = 1.0 / z;
            for (std::int64_t k = 0; k < s; ++k) row[k] *= inv;
        } else {
            for (std::int64_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
        }
    }
    std::vector<double> pi(static_cast<std::size_t>(s), 1.0 / static_cast<double>(s));

    std::vector<double> Phi(static_cast<std::size_t>(d)), rho(static_cast<std::size_t>(t * d)), G(static_cast<std::size_t>(t));
    // The floor keeps the square root below real; a NaN also fails the comparison and becomes
    // 1e-12.
    for (std::int64_t j = 0; j < d; ++j) Phi[j] = phi[j] > 1e-12 ? phi[j] : 1e-12;
    for (std::int64_t r = 0; r < t; ++r) {
        double sq = 0;
        for (std::int64_t j = 0; j < d; ++j) {
            const double v = x[r * d + j];
            rho[r * d + j] = v * std::sqrt(Phi[j]);
            sq += v * v;
        }
        // This term depends only on the row and is the same for every speaker. It therefore shifts
        // the objective but cancels out when the row of gamma is normalised.
        G[r] = -0.5 * (sq + static_cast<double>(d) * 1.8378770664093453);
    }

    const double ratio = Fa / Fb;
    std::vector<double> N(static_cast<std::size_t>(s)), invL(static_cast<std::size_t>(s * d)),
        B(static_cast<std::size_t>(s * d)), alpha(static_cast<std::size_t>(s * d)), q(static_cast<std::size_t>(s)),
        ll(static_cast<std::size_t>(t * s)), lpi(static_cast<std::size_t>(s));
    std::vector<double> elbos;
    const int T = static_cast<int>(t), S = static_cast<int>(s), D = static_cast<int>(d);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        // N[k] is the soft number of rows held by speaker k, taken from the gamma of the previous
        // round.
        std::fill(N.begin(), N.end(), 0.0);
        for (std::int64_t r = 0; r < t; ++r)
            for (std::int64_t k = 0; k < s; ++k) N[k] += gamma[r * s + k];
        for (std::int64_t k = 0; k < s; ++k)
            for (std::int64_t j = 0; j < d; ++j) {
                // Posterior variance of each speaker coordinate, shrinking as the speaker gains
                // rows. With ratio 0.5, N = 10 and Phi = 2 the denominator is 11 and the variance
                // about 0.09; with N = 0 it stays at the prior's 1.
                const double den = ratio * N[k] * Phi[j] + 1;
                invL[k * d + j] = den <= 1e-12 ? 1e12 : 1.0 / den;
            }
        // B is gamma transposed times rho, an s by d matrix of feature sums weighted by each row's
        // share in the speaker. Without rows the product is skipped and B is zero.
        if (T > 0)
            platform::blas::dgemm(true, false, S, D, T, 1.0, gamma.data(), S, rho.data(), D, 0.0, B.data(), D);
        else
            std::fill(B.begin(), B.end(), 0.0);
        // The posterior mean of each speaker. One that holds no rows has B = 0 and so a mean of 0.
        for (std::int64_t i = 0; i < s * d; ++i) alpha[i] = ratio * (B[i] * invL[i]);
        for (std::int64_t k = 0; k < s; ++k) {
            double sum = 0;
            for (std::int64_t j = 0; j < d; ++j) {
                const double a = alpha[k * d + j];
                // The expected square of a coordinate is its squared mean plus its variance, so
                // uncertain speakers are penalised as well.
                sum += (a * a + invL[k * d + j]) * Phi[j];
            }
            q[k] = sum;
        }
        // Multiplies rho by the transposed means, giving one match value per row and speaker. The
        // loop after it subtracts half the speaker's penalty, adds the row term and scales by Fa.
        if (T > 0)
            platform::blas::dgemm(false, true, T, S, D, 1.0, rho.data(), D, alpha.data(), D, 0.0, ll.data(), S);
        for (std::int64_t r = 0; r < t; ++r)
            for (std::int64_t k = 0; k < s; ++k) ll[r * s + k] = Fa * (ll[r * s + k] - 0.5 * q[k] + G[r]);
        // The floor keeps the logarithm finite for a speaker whose weight has dropped to 0.
        for (std::int64_t k = 0; k < s; ++k) lpi[k] = std::log(std::max(pi[k], 1e-8));
        double P = 0;
        for (std::int64_t r = 0; r < t; ++r) {
            double* row = gamma.data() + r * s;
            double m = -std::numeric_limits<double>::infinity();
            // Works relative to the row's largest log score. Two scores of -1000 would both
            // underflow to 0 if exponentiated directly; here they become 1 and 1, z is 2, and the
            // row adds -1000 + log 2 to P.
            for (std::int64_t k = 0; k < s; ++k) m = std::max(m, ll[r * s + k] + lpi[k]);
            double z = 0;
            for (std::int64_t k = 0; k < s; ++k) {
                row[k] = std::exp(ll[r * s + k] + lpi[k] - m);
                z += row[k];
            }
            if (std::isfinite(z) && z > 0) {
                const double inv = 1.0 / z;
                for (std::int64_t k = 0; k < s; ++k) row[k] *= inv;
                P += m + std::log(z);
            } else {
                for (std::int64_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
                // No usable sum exists here, so only the maximum enters the objective.
                P += m;
            }
        }
        // The new weights are the column sums of the updated gamma, scaled to sum to 1. Without
        // rows the total is 0 and they become uniform.
        std::fill(pi.begin(), pi.end(), 0.0);
        for (std::int64_t r = 0; r < t; ++r)
            for (std::int64_t k = 0; k < s; ++k) pi[k] += gamma[r * s + k];
        double z = 0;
        for (double v : pi) z += v;
        if (z > 0 && std::isfinite(z)) {
            const double inv = 1.0 / z;
            for (double& v : pi) v *= inv;
        } else {
            std::fill(pi.begin(), pi.end(), 1.0 / static_cast<double>(s));
        }
        double sumLog = 0, sumInv = 0, sumAlpha = 0;
        for (std::int64_t i = 0; i < s * d; ++i) {
            sumLog += std::log(invL[i]);
            sumInv += invL[i];
            sumAlpha += alpha[i] * alpha[i];
        }
        // P measures the fit, and the rest charges each speaker for moving away from the prior. A
        // coordinate with variance 1 and mean 0 adds log 1 - 1 - 0 + 1 = 0, so an unused speaker
        // costs nothing.
        const double elbo = P + Fb * 0.5 * (sumLog - sumInv - sumAlpha + static_cast<double>(s * d));
        elbos.push_back(elbo);
        // The first round has no earlier value to compare with. A NaN objective never satisfies
        // the test, so the loop then runs to maxIterations.
        if (iteration > 0 && std::fabs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    VBxOutput output;
    const std::int64_t t = static_cast<std::int64_t>(rhoFeatures.size());
    if (t == 0) return output;
    // The first row sets the feature dimension for all the others.
    const std::int64_t d = static_cast<std::int64_t>(rhoFeatures[0].size());
    if (d == 0) {
        logger.error("VBx received empty feature vectors");
        return output;
    }
    std::vector<double> phi = psi;
    if (static_cast<std::int64_t>(phi.size()) != d) {
        logger.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                       std::to_string(d) + "); falling back to identity");
        // Weights of 1 treat all features alike, so a psi of the wrong length does not stop the
        // refinement.
        phi.assign(static_cast<std::size_t>(d), 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto label : initialClusters) ++histogram[label];
    // The speaker count is the number of distinct initial labels, or 1 when none are given. It is
    // not the highest label plus one.
    const std::int64_t s = std::max<std::int64_t>(static_cast<std::int64_t>(histogram.size()), 1);
    std::string histogramText = "[";
    for (auto it = histogram.begin(); it != histogram.end(); ++it) {
        if (it != histogram.begin()) histogramText += ", ";
        histogramText += std::to_string(it->first) + ": " + std::to_string(it->second);
    }
    histogramText += histogram.empty() ? ":]" : "]";
    logger.debug("VBx warm start clusters: " + std::to_string(s) + " histogram: " + histogramText);

    // Rows shorter than the first are padded with zeros; longer ones cut.
    std::vector<double> x(static_cast<std::size_t>(t * d), 0.0);
    for (std::int64_t r = 0; r < t; ++r) {
        const auto& row = rhoFeatures[static_cast<std::size_t>(r)];
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), static_cast<std::size_t>(d)), x.begin() + r * d);
    }
    std::vector<double> gamma0(static_cast<std::size_t>(t * s), 0.0);
    if (!initialClusters.empty()) {
        for (std::size_t r = 0; r < initialClusters.size() && static_cast<std::int64_t>(r) < t; ++r) {
            const std::int64_t label = initialClusters[r];
            // Labels are expected to run from 0 to s - 1. Others are clamped to the nearest
            // column: with s = 3, label 5 lands in column 2 and label -1 in column 0.
            const std::int64_t column = label < 0 ? 0 : std::min(label, s - 1);
            // Rows without a label keep all zeros, which the soft-max in runVBx turns into an even
            // spread.
            gamma0[r * s + column] = 1.0;
        }
    } else {
        std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(s));
    }
    Run run;
    try {
        // The smoothing of 7 softens the one-hot start so rows can still change speaker: with two
        // speakers, 1 and 0 become about 0.9991 and 0.0009. gamma0 is passed as a copy because the
        // fallback below still needs it.
        run = runVBx(x, t, d, phi, gamma0, s, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                     config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // After a failure the initial assignment stands, with uniform weights and no objective
        // values.
        run = {gamma0, std::vector<double>(static_cast<std::size_t>(s), 1.0 / static_cast<double>(s)), {}};
    }
    std::vector<std::int64_t> labels(static_cast<std::size_t>(t), 0);
    output.gamma.resize(static_cast<std::size_t>(t));
    for (std::int64_t r = 0; r < t; ++r) {
        auto begin = run.gamma.begin() + r * s;
        output.gamma[r].assign(begin, begin + s);
        std::int64_t best = 0;
        // The strict comparison gives a tie to the lowest speaker index.
        for (std::int64_t k = 1; k < s; ++k)
            if (output.gamma[r][k] > output.gamma[r][best]) best = k;
        labels[r] = best;
    }
    if (run.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        auto [lo, hi] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger.debug("VBx mixture weights – min: " + shortest(*lo) + ", max: " + shortest(*hi) +
                     ", count: " + std::to_string(s));
    }
    output.pi = std::move(run.pi);
    output.hardClusters = {std::move(labels)};
    // Counts the columns of gamma, including speakers that no row ended up choosing.
    output.numClusters = s;
    output.elbos = std::move(run.elbos);
    return output;
}

// The count tested against the bounds is the one refine reports, so it follows the distinct
// initial labels and not the speakers left in the hard labels.
VBxOutput VBxClustering::refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                               const std::vector<std::vector<double>>& trainingEmbeddings,
                                               const std::vector<std::int64_t>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints) const {
    VBxOutput output = refine(rhoFeatures, initialClusters);
    const std::int64_t n = output.numClusters;
    if (!constraints || (constraints->minSpeakers <= n && n <= constraints->maxSpeakers)) return output;
    // Aims for the bound that was crossed: with bounds 2 to 3, a count of 5 becomes 3 and a count
    // of 1 becomes 2.
    const std::int64_t target = n < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    logger.info("Speaker count " + std::to_string(n) + " outside bounds [" + std::to_string(constraints->minSpeakers) +
                ", " + std::to_string(constraints->maxSpeakers) + "]; re-clustering to " + std::to_string(target));
    // Clusters the training embeddings, not the rho features, so the new labels follow the order
    // of trainingEmbeddings.
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    // Only the labels, centroids and count are replaced. gamma, pi and elbos still describe the
    // refinement, with originalClusterCount columns in gamma.
    output.hardClusters = {std::move(kmeans.clusters)};
    output.centroids = std::move(kmeans.centroids);
    output.numClusters = target;
    output.wasAdjusted = true;
    output.originalClusterCount = n;
    return output;
}

}  // namespace brookvoice
