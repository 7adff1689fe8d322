/*
 * Runs offline diarization from audio samples to speaker segments. Segmentation and embedding
 * extraction run as two concurrent tasks joined by a chunk stream; everything after them runs in
 * sequence on the calling thread. The finite embeddings are clustered and refined into centroids,
 * then every embedding is assigned to its nearest centroid and the labels are laid out per chunk
 * and local speaker for reconstruction. Models are loaded on the first run unless prepared
 * earlier. The lists of embeddings, features and assignments share one index order, which each
 * step must preserve.
 */
#include "Brookvoice/Diarization/OfflineDiarizerManager.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/AHCClustering.h"
#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/OfflineEmbeddingExtractor.h"
#include "Brookvoice/Diarization/OfflineReconstruction.h"
#include "Brookvoice/Diarization/OfflineSegmentationProcessor.h"
#include "Brookvoice/Diarization/PLDATransform.h"
#include "Brookvoice/Diarization/SegmentationChunkStream.h"
#include "Brookvoice/Diarization/SpeakerCountConstraints.h"
#include "Brookvoice/Diarization/VBxClustering.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"

namespace brookvoice {

using diarization_text::format;
using diarization_text::shortest;
using Clock = std::chrono::steady_clock;

namespace {
// Based on the steady clock, so a change of system time cannot distort the timings.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
}  // namespace

// The configuration is stored unchecked; each run validates it.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

// Deletes the diarizer's folder under `base` and leaves the rest of `base` alone.
void OfflineDiarizerManager::purgeDiarizerRepo(const std::filesystem::path& base) const {
    const auto folder = base / Repo(Repo::diarizer).folderName();  // "speaker-diarization"
    std::error_code error;
    // `symlink_status` does not follow links, so a dangling link still counts as present and is
    // removed. A status that cannot be read counts as absent and nothing is deleted.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return;
    std::filesystem::remove_all(folder);  // throws filesystem_error
}

// Loads the models, at most twice. If the first load fails for a reason other than cancellation,
// the cached folder is deleted and the load repeated; a second failure goes to the caller.
void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Models already held make this a no-op, even if another directory or configuration is passed.
    // Only `forceRedownload` gets past it.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const std::filesystem::path base =
        (directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(base);
        } catch (const std::exception& error) {
            // A failed purge does not stop the reload, which then works with whatever is left in
            // the folder.
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    try {
        OfflineDiarizerModels loaded = OfflineDiarizerModels::load(base, configuration);
        initialize(loaded);
        // Prewarming handles its own standard exceptions, so a failed warm-up does not count as a
        // failed load and does not purge the cache.
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const std::exception& first) {
        // A cancelled load keeps the cache; only real failures purge it.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger_.error(std::string("Initial offline diarizer model load failed: ") + first.what());
        logger_.info("Attempting fallback download and compilation");
    }
    try {
        // A damaged cache would make the second attempt fail like the first, so it is removed. If
        // the removal fails, the load is still tried.
        purgeDiarizerRepo(base);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        OfflineDiarizerModels loaded = OfflineDiarizerModels::load(base, configuration);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Fallback download + compile completed in " + format("%.2f", loaded.compilationDuration) +
                     "s at " + base.string());
    } catch (const std::exception& second) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + second.what());
        // The original exception continues unchanged. Models held before the call stay in place
        // unless a load succeeded.
        throw;
    }
}

// Pushes silent dummy input through the models so that their first-use cost is paid here. The two
// halves have separate handlers: a failure in the first is logged and the second still runs.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto started = Clock::now();
    try {
        const std::int64_t window = config_.samplesPerWindow();
        // Models can be prepared before any run has validated the configuration, so the window
        // size is checked here before it becomes an array dimension.
        if (window < 1 || window > std::numeric_limits<std::int32_t>::max())
            throw OfflineDiarizationError::invalidConfiguration("window of " + std::to_string(window) + " samples");
        platform::ml::MLMultiArray audio({1, 1, window}, platform::ml::MLMultiArrayDataType::float32);
        models.segmentationModel->prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", platform::ml::MLFeatureValue(audio)}}));
        logger_.debug("Segmentation model prewarmed in " + format("%.3f", secondsSince(started)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    started = Clock::now();
    try {
        PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
        OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, transform, config_);
        SegmentationOutput output;
        // The smallest segmentation that still yields work: one chunk with one frame and one
        // speaker at full weight.
        output.logProbs = {{{0.0f}}};
        output.speakerWeights = {{{1.0f}}};
        output.numChunks = output.numFrames = output.numSpeakers = 1;
        output.chunkOffsets = {0.0};
        // The single frame spans the whole window, 10 s with the preset, and at least 1 ms so that
        // its duration is never zero.
        output.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        // The clamp stops a negative window from turning into a huge unsigned size.
        std::vector<float> zeros(static_cast<std::size_t>(std::max<std::int64_t>(config_.samplesPerWindow(), 0)), 0.0f);
        // The embeddings are dropped; only the side effect of running the models matters.
        extractor.extractEmbeddings(zeros, output);
        logger_.debug("Embedding stack prewarmed in " + format("%.3f", secondsSince(started)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

// Reads the file through a disk-backed source at the configured sample rate, and cleans that
// source up whether the run succeeds or throws.
DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& file,
                                                  const ProgressCallback& progressCallback) {
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, config_.segmentation.sampleRate);
    try {
        DiarizationResult result = process(made.source, made.loadDuration, progressCallback);
        made.source.cleanup();
        return result;
    } catch (...) {
        // Catches everything, not just standard exceptions, since the source must be cleaned up in
        // each case before the error moves on.
        made.source.cleanup();
        throw;
    }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio,
                                                  const ProgressCallback& progressCallback) {
    ArrayAudioSampleSource source(audio);
    // The samples are already in memory, so the reported loading time is 0.
    return process(source, 0, progressCallback);
}

// The full pipeline, which both other overloads end in. `audioLoadingSeconds` is only passed on to
// the timings, and `audioSource` must stay valid until the call returns, because both tasks read
// it.
DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource& audioSource, double audioLoadingSeconds,
                                                  const ProgressCallback& progressCallback) {
    // The run works on its own copies of the configuration and, below, of the models, so replacing
    // either member later does not alter a run halfway.
    const OfflineDiarizerConfig config = config_;
    // Comes before the model load, so a bad setting fails without the cost of loading.
    config.validate();
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels models = *models_;
    const auto runStart = Clock::now();

    const std::int64_t sampleCount = audioSource.sampleCount();
    const std::int64_t step = config.samplesPerStep();
    // Sample count divided by the hop, rounded up: 100000 samples at a hop of 32000 give 3 with a
    // remainder, so 4. Empty audio counts as 1. The number serves only as the total in progress
    // reports.
    const std::int64_t expectedWindows = std::max<std::int64_t>(1, sampleCount / step + (sampleCount % step > 0 ? 1 : 0));

    // Must be declared before the two futures. Locals are destroyed in reverse order and a future
    // from `std::async` waits for its task, so the stream and the stop source outlive both threads
    // that refer to them.
    SegmentationChunkStream stream;
    std::stop_source stages;

    auto segmentationTask = std::async(std::launch::async, [&, token = stages.get_token()] {
        try {
            OfflineSegmentationProcessor processor;
            auto started = Clock::now();
            auto output = processor.process(
                audioSource, *models.segmentationModel, config,
                [&](const SegmentationChunk& chunk) {
                    // Indices start at 0 and the report at 1. The callback is invoked from the
                    // segmentation task, not by the caller of `process`, so it must not assume the
                    // caller's thread.
                    if (progressCallback) progressCallback(chunk.chunkIndex + 1, expectedWindows);
                    // A refused chunk means the stream no longer accepts data, so the producer is
                    // told to stop.
                    return stream.yield(chunk) ? SegmentationChunkContinuation::proceed
                                               : SegmentationChunkContinuation::stop;
                },
                token);
            // Marks the end of the chunks; without it the embedding task could wait for more.
            stream.finish();
            return std::make_pair(std::move(output), secondsSince(started));
        } catch (...) {
            // The error travels two ways: through the stream to the embedding task, and through
            // the future to the code that joins the tasks.
            stream.finish(std::current_exception());
            throw;
        }
    });
    auto embeddingTask = std::async(std::launch::async, [&, token = stages.get_token()] {
        try {
            // The task builds its own transform; the calling thread makes a separate one after
            // both tasks have ended.
            PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
            OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, transform, config);
            auto started = Clock::now();
            auto embeddings = extractor.extractEmbeddings(audioSource, stream, token);
            return std::make_pair(std::move(embeddings), secondsSince(started));
        } catch (...) {
            // Stop the producer too: nobody will read what it makes.
            stages.request_stop();
            stream.finish(std::current_exception());
            throw;
        }
    });

    // Errors are collected first and thrown only after both tasks are joined, so that the choice
    // between them can be made with both known.
    std::exception_ptr segmentationError, embeddingError;
    std::pair<SegmentationOutput, double> segmentation;
    std::pair<std::vector<TimedEmbedding>, double> embedded;
    try {
        segmentation = segmentationTask.get();
    } catch (...) {
        segmentationError = std::current_exception();
        // Asks the embedding task to stop, since its result could no longer be used, and closes
        // the stream so that the join below does not hang.
        stages.request_stop();
        stream.finish(segmentationError);
    }
    try {
        embedded = embeddingTask.get();
    } catch (...) {
        embeddingError = std::current_exception();
    }
    if (segmentationError) {
        // A segmentation stopped because the embedding stage failed reports
        // the embedding stage's error, the cause.
        bool induced = false;
        // Rethrowing is the way to learn the type behind an exception pointer. Only a cancellation
        // that comes with an embedding error counts as induced; a cancellation from outside is
        // reported as itself.
        try {
            std::rethrow_exception(segmentationError);
        } catch (const platform::CancelledError&) {
            induced = embeddingError != nullptr;
        } catch (...) {
        }
        std::rethrow_exception(induced ? embeddingError : segmentationError);
    }
    if (embeddingError) std::rethrow_exception(embeddingError);

    const SegmentationOutput& segmentationOutput = segmentation.first;
    const double segmentationSeconds = segmentation.second;
    std::vector<TimedEmbedding>& timedEmbeddings = embedded.first;
    const double embeddingSeconds = embedded.second;

    logger_.debug("Segmentation completed in " + shortest(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(timedEmbeddings.size()) + " vectors in " +
                  shortest(embeddingSeconds) + "s (async)");

    PLDATransform runTransform(models.pldaRhoModel, models.pldaPsi);
    // An empty list is treated as silence and reported as an error, so the steps below can rely on
    // at least one embedding.
    if (timedEmbeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    const std::size_t n = timedEmbeddings.size();
    std::vector<std::vector<double>> embeddingFeatures(n), rhoFeatures(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Widens the floats to double for clustering. Index i refers to the same embedding in
        // `timedEmbeddings`, both feature lists and, later, `assignments`.
        embeddingFeatures[i].assign(timedEmbeddings[i].embedding256.begin(), timedEmbeddings[i].embedding256.end());
        rhoFeatures[i] = timedEmbeddings[i].rho128;
    }
    const auto clusteringStart = Clock::now();
    // Holds indices into the full list. The training lists below are shorter when something was
    // filtered, so positions in them are not positions in `timedEmbeddings`.
    const auto training = selectTrainingEmbeddings(timedEmbeddings);
    std::vector<std::vector<double>> trainingEmbeddings, trainingRho;
    for (auto index : training) {
        trainingEmbeddings.push_back(embeddingFeatures[index]);
        trainingRho.push_back(rhoFeatures[index]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(n) +
                  " embeddings (NaN filtered)");

    std::vector<std::int64_t> initialClusters;
    // Hierarchical clustering needs two or more points; a single one is simply cluster 0.
    if (trainingEmbeddings.size() >= 2)
        initialClusters = AHCClustering(AppLogger("OfflineAHC")).cluster(trainingEmbeddings, config.clustering.threshold);
    else if (trainingEmbeddings.size() == 1)
        initialClusters = {0};

    VBxOutput vbxOutput;
    if (trainingRho.empty() || initialClusters.empty()) {
        vbxOutput.hardClusters = {initialClusters};
        // Starting at -1 makes the count 0 when there are no labels. Otherwise it is the highest
        // label plus one, so labels 0 and 2 give 3.
        std::int64_t largest = -1;
        for (auto label : initialClusters) largest = std::max(largest, label);
        vbxOutput.numClusters = largest + 1;
    } else {
        // Stays empty when no speaker count is configured, which leaves the refinement
        // unconstrained. The number of training embeddings is passed in for resolving the limits.
        std::optional<SpeakerCountConstraints> constraints;
        if (config.clustering.numSpeakers || config.clustering.minSpeakers || config.clustering.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                           config.clustering.numSpeakers, config.clustering.minSpeakers,
                                                           config.clustering.maxSpeakers);
        VBxClustering vbx(config, runTransform, AppLogger("OfflineVBx"));
        vbxOutput = vbx.refineWithConstraints(trainingRho, trainingEmbeddings, initialClusters, constraints);
    }

    auto centroids = computeCentroids(trainingEmbeddings, vbxOutput, initialClusters);
    // When clustering gives no centroid, the mean of all embeddings stands in, and everything is
    // assigned to one speaker.
    if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);
    // Covers all embeddings, including those left out of training, so each of them receives a
    // label.
    const auto assignments = assignEmbeddings(embeddingFeatures, centroids);
    const std::int64_t K = static_cast<std::int64_t>(centroids.size());
    const auto chunkAssignments = buildChunkAssignments(segmentationOutput, timedEmbeddings, assignments, K);

    const double clusteringSeconds = secondsSince(clusteringStart);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + shortest(clusteringSeconds) + "s with no assignments");
    } else {
        // An ordered map, so the log lists labels in ascending order, for example "0: 12, 1: 5".
        std::map<std::int64_t, std::int64_t> histogram;
        for (auto label : assignments) ++histogram[label];
        std::string text;
        for (auto [label, count] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
        logger_.debug("Clustering completed in " + shortest(clusteringSeconds) + "s with " + std::to_string(K) +
                      " centroids (assignment histogram: " + text + ")");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    // Declared outside the block because the lambda refers to it and is called later, during
    // `buildSegments`.
    std::optional<OfflineEmbeddingExtractor> spanExtractor;
    if (config.zeroVoteReembed.enabled && !centroids.empty()) {
        spanExtractor.emplace(models.fbankModel, models.embeddingModel, runTransform, config);
        spanEmbedder = [&](double start, double end) -> std::optional<std::vector<float>> {
            try {
                return spanExtractor->embedSpan(audioSource, start, end);
            } catch (const std::exception&) {
                // A span that cannot be embedded yields no value instead of ending the whole run.
                return std::nullopt;
            }
        };
    }
    OfflineReconstruction reconstruction(config, AppLogger("OfflineReconstruction"));
    auto segments = reconstruction.buildSegments(segmentationOutput, chunkAssignments, centroids, spanEmbedder);
    auto speakerDatabase = reconstruction.buildSpeakerDatabase(segments);

    // Comes after reconstruction, but a failed export still throws, and the caller then gets no
    // result.
    if (config.exportSettings.embeddingsPath)
        exportEmbeddings(timedEmbeddings, assignments, *config.exportSettings.embeddingsPath);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timedEmbeddings, assignments, logger_);

    const double wall = secondsSince(runStart);
    // The remainder of the wall time. Segmentation and embedding overlap, so their sum can exceed
    // it: 10 s, 9 s and 1 s of clustering within 12 s of wall time would give -8, which is clamped
    // to 0.
    const double post = std::max(0.0, wall - segmentationSeconds - embeddingSeconds - clusteringSeconds);
    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(speakerDatabase);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings = PipelineTimings(models.compilationDuration, audioLoadingSeconds, segmentationSeconds,
                                     embeddingSeconds, clusteringSeconds, post);
    return result;
}

// Returns the indices of embeddings without NaN or infinity, in ascending order.
std::vector<std::size_t> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        bool finite = true;
        for (float v : timed[i].embedding256)
            if (!std::isfinite(v)) {
                finite = false;
                break;
            }
        if (finite) indices.push_back(i);
    }
    // If none is finite, all are returned, so a list that is not empty always gives at least one
    // index.
    if (indices.empty())
        for (std::size_t i = 0; i < timed.size(); ++i) indices.push_back(i);
    return indices;
}

// Picks the best source available: adjusted centroids from the refinement as they are, else means
// weighted by `gamma`, else plain means of the initial clusters. An empty result asks the caller
// for its own fallback.
std::vector<std::vector<double>> OfflineDiarizerManager::computeCentroids(
    const std::vector<std::vector<double>>& training, const VBxOutput& vbx,
    const std::vector<std::int64_t>& initialClusters) {
    if (training.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (vbx.gamma.empty() || vbx.pi.empty()) return computeCentroidsFromClusters(training, initialClusters);
    std::vector<std::size_t> active;
    // Entries with a negligible weight get no centroid. The rest are renumbered by position: if 0
    // and 2 are active, they become centroids 0 and 1, so later labels are not indices into `pi`.
    for (std::size_t k = 0; k < vbx.pi.size(); ++k)
        if (vbx.pi[k] > 1e-7) active.push_back(k);
    if (active.empty()) return computeCentroidsFromClusters(training, initialClusters);
    const std::size_t dimension = training[0].size();
    std::vector<std::vector<double>> centroids;
    for (std::size_t k : active) {
        // A weighted mean per dimension: weights 0.9 and 0.1 on the values 1 and 2 give (0.9 +
        // 0.2) / 1.0 = 1.1.
        std::vector<double> sum(dimension, 0.0);
        double total = 0;
        for (std::size_t t = 0; t < std::min(training.size(), vbx.gamma.size()); ++t) {
            if (k >= vbx.gamma[t].size()) continue;
            const double w = vbx.gamma[t][k];
            // Written as a negation so that NaN weights are skipped along with zero and negative
            // ones.
            if (!(w > 0)) continue;
            for (std::size_t d = 0; d < dimension && d < training[t].size(); ++d) sum[d] += w * training[t][d];
            total += w;
        }
        if (total > 0)
            for (double& v : sum) v /= total;
        else
            std::fill(sum.begin(), sum.end(), 0.0);
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// Averages the members of each label. Lists of different lengths cannot be paired and give no
// centroids. The map is sorted, so centroids come in ascending label order with gaps closed:
// labels 0 and 5 become 0 and 1.
std::vector<std::vector<double>> OfflineDiarizerManager::computeCentroidsFromClusters(
    const std::vector<std::vector<double>>& embeddings, const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // The first member of a label creates a zero sum of its own size; for later members the
        // existing entry is returned. The count is therefore at least 1 when the division below
        // runs.
        auto [it, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
        auto& [sum, count] = it->second;
        for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    std::vector<std::vector<double>> centroids;
    for (auto& [label, entry] : sums) {
        for (double& v : entry.first) v /= static_cast<double>(entry.second);
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// A single centroid, the mean of all rows, sized by the first row.
std::vector<std::vector<double>> OfflineDiarizerManager::computeFallbackCentroids(
    const std::vector<std::vector<double>>& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> mean(embeddings[0].size(), 0.0);
    for (const auto& e : embeddings)
        for (std::size_t d = 0; d < mean.size() && d < e.size(); ++d) mean[d] += e[d];
    for (double& v : mean) v /= static_cast<double>(embeddings.size());
    return {mean};
}

// Labels each row with the centroid of highest cosine similarity, computed as the dot product of
// unit vectors. Without centroids each row gets label 0, so the output is always as long as the
// input.
std::vector<std::int64_t> OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>>& features,
                                                                   const std::vector<std::vector<double>>& centroids) {
    if (features.empty()) return {};
    if (centroids.empty()) return std::vector<std::int64_t>(features.size(), 0);
    auto normalised = [](std::vector<double> v) {
        double s = 0;
        for (double x : v) s += x * x;
        // A zero vector is left unscaled, which avoids dividing by zero; it then scores 0 against
        // finite centroids.
        if (s > 0) {
            const double scale = 1.0 / std::sqrt(s);
            for (double& x : v) x *= scale;
        }
        return v;
    };
    std::vector<std::vector<double>> units;
    for (const auto& c : centroids) units.push_back(normalised(c));
    std::vector<std::int64_t> labels;
    labels.reserve(features.size());
    for (const auto& feature : features) {
        const auto e = normalised(feature);
        // Lets any real score win the first comparison, negative ones too. A NaN score wins none,
        // so a row with only NaN scores falls to label 0.
        double best = -std::numeric_limits<double>::infinity();
        std::int64_t bestIndex = 0;
        for (std::size_t k = 0; k < units.size(); ++k) {
            double score = 0;
            if (!e.empty() && units[k].size() == e.size())
                for (std::size_t d = 0; d < e.size(); ++d) score += e[d] * units[k][d];
            // Ties go to the lower centroid index.
            if (score > best) {
                best = score;
                bestIndex = static_cast<std::int64_t>(k);
            }
        }
        labels.push_back(bestIndex);
    }
    return labels;
}

// Turns the flat list of labels into a table indexed by chunk and then by the speaker slot within
// that chunk. Cells that no embedding fills keep -2, meaning no cluster.
std::vector<std::vector<std::int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timed,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    // Negative dimensions are treated as 0 before the conversion to an unsigned size.
    std::vector<std::vector<std::int64_t>> grid(
        static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < timed.size() && i < assignments.size(); ++i) {
        const auto& e = timed[i];
        if (e.chunkIndex < 0 || e.chunkIndex >= static_cast<std::int64_t>(grid.size())) continue;
        auto& row = grid[static_cast<std::size_t>(e.chunkIndex)];
        if (e.speakerIndex < 0 || e.speakerIndex >= static_cast<std::int64_t>(row.size())) continue;
        // A label outside the centroid range leaves the cell as it was, so each filled cell is a
        // valid centroid index.
        if (assignments[i] < 0 || assignments[i] >= clusterCount) continue;
        // If two embeddings share a chunk and slot, the later one in the list wins.
        row[static_cast<std::size_t>(e.speakerIndex)] = assignments[i];
    }
    return grid;
}

// Pairs each embedding with its label for the public result. Unequal lengths cannot be matched up,
// so they give a warning and an empty list, not an exception.
std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timed, const std::vector<std::int64_t>& assignments, const AppLogger& logger) {
    if (timed.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) + ") " +
                       "!= assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& e = timed[i];
        // Names count from 1: label 0 becomes "S1".
        out.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                       e.embedding256, e.rho128});
    }
    return out;
}

// Writes one JSON array with a record per embedding. The ordered variant keeps the keys in the
// sequence they are set below.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments, const std::string& path) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    // Generic because it has to take both the float and the double vectors.
    auto finite = [](const auto& values) {
        for (auto v : values)
            if (!std::isfinite(v)) return false;
        return true;
    };
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        // JSON has no NaN or infinity: refuse rather than write null.
        if (!std::isfinite(e.startTime) || !std::isfinite(e.endTime) || !finite(e.embedding256) || !finite(e.rho128))
            throw OfflineDiarizationError::exportFailed("embedding " + std::to_string(i) +
                                                        " holds a value that is not a finite number");
        nlohmann::ordered_json record;
        record["chunkIndex"] = e.chunkIndex;
        record["speakerIndex"] = e.speakerIndex;
        record["startFrame"] = e.startFrame;
        record["endFrame"] = e.endFrame;
        record["startTime"] = e.startTime;
        record["endTime"] = e.endTime;
        record["embedding256"] = e.embedding256;
        record["rho128"] = e.rho128;
        // An embedding without a matching assignment is written with cluster -1.
        record["cluster"] = i < assignments.size() ? assignments[i] : -1;
        records.push_back(std::move(record));
    }
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;  // the folder must exist
    // Reached only when every record has passed the check above, and the whole text is built
    // before the write starts, so a refused value leaves an existing file untouched.
    platform::writeFileAtomically(path, records.dump(), options);
    static const AppLogger logger("OfflineDiarizer");
    logger.info("Exported " + std::to_string(records.size()) + " embeddings to " + path);
}

}  // namespace brookvoice
