/*
 * Cuts a recording into fixed chunks and turns them into timed segments with speaker ids. A chunk
 * passes through segmentation, embedding and speaker matching, and its activity grid then becomes
 * segments on the caller's time line. initialize must come first, because both diarization and
 * single-clip embedding throw notInitialized without models. speakerManager is the state shared
 * between chunks and calls: an id given in one chunk can be matched again later, so the order of
 * the audio affects the ids. Nothing is rolled back when a stage throws, so speakers assigned by
 * earlier chunks stay in the database while their segments are lost.
 */
#include "Brookvoice/OnlineDiarization/DiarizerManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Foundation/DiarizerError.h"

namespace brookvoice {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// speakerManager is declared before config_ and is therefore constructed first, whatever order is
// written here. Its arguments must keep reading the parameter config, since config_ does not exist
// yet at that point. A clusteringThreshold of 0.5 passes 0.6 and 0.4 as the first two arguments.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      logger("Diarizer"),
      config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

// Gives null before initialize and after cleanup.
std::shared_ptr<platform::ml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

// models_ is set last because it is what isAvailable reports: if building the extractor throws,
// the previous models and extractor both remain in place.
void DiarizerManager::initialize(const DiarizerModels& models) {
    logger.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger.info("EmbeddingExtractor initialized with embedding model");
    models_ = models;
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Embeds the clip under a single mask that is 1 in every frame, so the whole clip counts as one
// speaker. The mask needs one value per segmentation frame, and that count is read from the
// model's declared output shape without running segmentation. The speaker database is neither read
// nor changed.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    // Both are checked because cleanup drops the models but keeps the extractor, and the extractor
    // is a public field the caller may clear.
    if (!embeddingExtractor || !models_) throw DiarizerError(DiarizerError::Code::notInitialized);
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    auto segments = outputs.find("segments");
    if (segments == outputs.end() || segments->second.multiArrayConstraint.shape.size() < 2)
        throw DiarizerError(DiarizerError::Code::processingFailed,
                            "Cannot determine segmentation frame count from model output shape");
    const std::int64_t frames = segments->second.multiArrayConstraint.shape[1];
    auto embeddings = embeddingExtractor->getEmbeddings(
        samples, {std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)), 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Code::embeddingExtractionFailed);
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples,
                                                              std::int64_t sampleRate, double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError(DiarizerError::Code::notInitialized);
    // Converting NaN or infinity to an integer is undefined behaviour, so this check has to stay
    // ahead of the casts below.
    if (!std::isfinite(config_.chunkDuration) || !std::isfinite(config_.chunkOverlap))
        throw DiarizerError(DiarizerError::Code::processingFailed,
                            "Chunk duration and overlap must be finite numbers of seconds");
    // Durations are rounded to whole seconds before being scaled to samples. At 16000 Hz, 10 s
    // with an overlap of 0.4 s gives a chunk of 160000, an overlap of 0 and a step of 160000; a
    // duration of 0.4 s rounds to 0 and is rejected below.
    const std::int64_t chunkSize = sampleRate * static_cast<std::int64_t>(std::round(config_.chunkDuration));
    const std::int64_t overlap = sampleRate * static_cast<std::int64_t>(std::round(config_.chunkOverlap));
    const std::int64_t step = chunkSize - overlap;
    // A chunk of no samples, or an overlap that is not below the chunk, would
    // never move forward.
    if (sampleRate <= 0)
        throw DiarizerError(DiarizerError::Code::processingFailed,
                            "Sample rate must be positive, got " + std::to_string(sampleRate));
    if (chunkSize <= 0)
        throw DiarizerError(DiarizerError::Code::processingFailed,
                            "Chunk duration must be at least one second, got " +
                                diarization_text::shortest(config_.chunkDuration) + " s");
    if (step <= 0)
        throw DiarizerError(DiarizerError::Code::processingFailed,
                            "Chunk overlap (" + diarization_text::shortest(config_.chunkOverlap) +
                                " s) must be shorter than the chunk duration (" +
                                diarization_text::shortest(config_.chunkDuration) + " s)");

    // This refers into models_, so the progress handler must not call initialize or cleanup on
    // this manager while the loop runs.
    const DiarizerModels& models = *models_;
    const std::int64_t total = static_cast<std::int64_t>(samples.size());
    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings totals;
    // The last chunk may be short. For 25 s of audio with 10 s chunks and no overlap the chunks
    // start at 0, 10 and 20 s, the last holding 5 s, and the handler receives 0.4, 0.8, 1.0 and
    // then the closing 1.0. Empty input skips the loop, which also avoids dividing by a zero
    // total.
    for (std::int64_t chunkStart = 0; chunkStart < total; chunkStart += step) {
        const std::int64_t chunkEnd = std::min(chunkStart + chunkSize, total);
        const double chunkOffset = atTime + static_cast<double>(chunkStart) / static_cast<double>(sampleRate);
        auto outcome = processChunkWithSpeakerTracking(samples.subspan(static_cast<std::size_t>(chunkStart),
                                                                       static_cast<std::size_t>(chunkEnd - chunkStart)),
                                                       chunkOffset, models, chunkSize, chunkBuffer);
        segments.insert(segments.end(), std::make_move_iterator(outcome.segments.begin()),
                        std::make_move_iterator(outcome.segments.end()));
        totals.segmentationTime += outcome.timings.segmentationTime;
        totals.embeddingTime += outcome.timings.embeddingTime;
        totals.clusteringTime += outcome.timings.clusteringTime;
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(chunkStart + step, total)) / static_cast<double>(total));
    }
    if (progressHandler) progressHandler(1.0);
    const auto postStart = Clock::now();
    const double postProcessing = secondsSince(postStart);

    DiarizationResult result;
    result.segments = std::move(segments);
    // The database copy and the timings are filled in debug mode only. The copy covers the whole
    // speaker database, including speakers from earlier calls.
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models.compilationDuration, 0, totals.segmentationTime,
                                         totals.embeddingTime, totals.clusteringTime, postProcessing);
    }
    return result;
}

// Runs one chunk through all stages. Masks, embeddings, activities and speaker ids are matched by
// position: index s is the same local speaker in each of them. A slot whose id stays empty yields
// no segments.
DiarizerManager::ChunkOutcome DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                               double chunkOffset,
                                                                               const DiarizerModels& models,
                                                                               std::int64_t chunkSize,
                                                                               std::vector<float>& chunkBuffer) {
    ChunkOutcome outcome;
    auto started = Clock::now();
    if (static_cast<std::int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.resize(static_cast<std::size_t>(chunkSize));
    // The buffer is reused between chunks, so it is cleared first; otherwise a short last chunk
    // would be followed by the tail of the chunk before it.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    const std::size_t copied = std::min(chunk.size(), chunkBuffer.size());
    if (copied > 0) std::memcpy(chunkBuffer.data(), chunk.data(), copied * sizeof(float));

    const SegmentationGrid grid =
        segmentationProcessor_.getSegments(chunkBuffer, *models.segmentationModel, segmentationSamples).segments;
    outcome.timings.segmentationTime = secondsSince(started);

    started = Clock::now();
    if (!embeddingExtractor) throw DiarizerError(DiarizerError::Code::notInitialized);
    // An empty grid has no local speakers: the chunk gives no segments.
    const std::int64_t localSpeakers = grid.frames > 0 ? SegmentationGrid::speakers : 0;
    std::vector<std::vector<float>> masks(static_cast<std::size_t>(localSpeakers));
    for (std::int64_t s = 0; s < localSpeakers; ++s) {
        auto& mask = masks[static_cast<std::size_t>(s)];
        mask.resize(static_cast<std::size_t>(grid.frames));
        for (std::int64_t f = 0; f < grid.frames; ++f) {
            float active = 0;
            // With grid values of 0 and 1, a frame of (1, 0, 0) sums to 1 and keeps its value,
            // while (1, 1, 0) sums to 2 and becomes 0 in the masks of both speakers.
            for (std::int64_t other = 0; other < SegmentationGrid::speakers; ++other) active += grid.at(f, other);
            // Frames where two or more speak are left out of every embedding.
            mask[static_cast<std::size_t>(f)] = active < 2.0f ? grid.at(f, s) : 0.0f;
        }
    }
    const auto embeddings = embeddingExtractor->getEmbeddings(chunkBuffer, masks, config_.minActiveFramesCount);
    outcome.timings.embeddingTime = secondsSince(started);

    const auto activities = calculateSpeakerActivities(grid);
    started = Clock::now();
    std::vector<std::string> speakerIds(static_cast<std::size_t>(localSpeakers));
    // Slots that are skipped here, or for which assignSpeaker returns nothing, keep an empty id.
    // The activity counts overlapped frames too, unlike the masks, and is turned into seconds for
    // the speaker manager: 200 active frames become 200 x 0.016875 = 3.375 s.
    for (std::size_t s = 0; s < speakerIds.size() && s < embeddings.size(); ++s) {
        const float activity = activities[s];
        if (activity <= config_.minActiveFramesCount) continue;
        if (!audioValidation_.validateEmbedding(embeddings[s])) continue;
        if (auto speaker = speakerManager.assignSpeaker(embeddings[s], activity * static_cast<float>(frameStepSeconds)))
            speakerIds[s] = speaker->id();
    }
    outcome.timings.clusteringTime = secondsSince(started);

    outcome.segments = createTimedSegments(grid, SlidingWindow{chunkOffset, 0.0619375, frameStepSeconds}, embeddings,
                                           speakerIds, activities);
    return outcome;
}

// Sums each speaker's column over the chunk, which for 0 and 1 values is the number of active
// frames. A grid without frames gives an empty vector, so the loops over activities do nothing.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const SegmentationGrid& grid) {
    std::vector<float> activities(grid.frames > 0 ? SegmentationGrid::speakers : 0, 0.0f);
    for (std::int64_t f = 0; f < grid.frames; ++f)
        for (std::size_t s = 0; s < activities.size(); ++s) activities[s] += grid.at(f, static_cast<std::int64_t>(s));
    return activities;
}

// Scans each local speaker's column for runs of active frames and closes a run at the first
// inactive frame, or at the end of the grid. Frame positions become absolute times through the
// window: with a chunk offset of 10 s, frame 100 lies at 10 + 100 x 0.016875 = 11.6875 s.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SegmentationGrid& grid, const SlidingWindow& window, const std::vector<std::vector<float>>& embeddings,
    const std::vector<std::string>& speakerIds, const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> segments;
    // endFrame is exclusive, so endFrame - startFrame is the run's length and is at least 1, which
    // keeps the division below defined. Runs without a speaker id or shorter than
    // minSpeechDuration are dropped.
    auto close = [&](std::size_t s, std::int64_t startFrame, std::int64_t endFrame, float endTime) {
        if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
        const float startTime = static_cast<float>(window.time(startFrame));
        if (!(config_.minSpeechDuration <= endTime - startTime)) return;
        const auto& embedding = embeddings[s];
        float squares = 0;
        for (float v : embedding) squares += v * v;
        // The second factor grows with the embedding's length and stops at 1: a norm of 5 gives
        // 0.5, and a norm of 10 or more gives 1.
        const float quality = (activities[s] / static_cast<float>(endFrame - startFrame)) *
                              std::min(std::sqrt(squares) / 10.0f, 1.0f);
        segments.emplace_back(speakerIds[s], embedding, startTime, endTime, quality);
    };
    for (std::size_t s = 0; s < activities.size(); ++s) {
        // An activity exactly equal to the minimum passes here but was refused an id during
        // matching, so close still drops its runs.
        if (activities[s] < config_.minActiveFramesCount) continue;
        const auto speaker = static_cast<std::int64_t>(s);
        std::optional<std::int64_t> open;
        for (std::int64_t f = 0; f < grid.frames; ++f) {
            const float value = grid.at(f, speaker);
            // A NaN frame neither opens nor closes a run; a run already open continues across it.
            if (std::isnan(value)) continue;
            bool othersActive = false;
            for (std::int64_t other = 0; other < SegmentationGrid::speakers; ++other)
                if (other != speaker && grid.at(f, other) > 0.3f) othersActive = true;
            // The bar is lower while another speaker is above 0.3, so a weaker voice survives
            // overlapped speech: 0.2 is active beside a 0.6 but inactive on its own.
            const bool active = othersActive ? value > 0.15f : value > 0.3f;
            if (active && !open) {
                open = f;
            } else if (!active && open) {
                close(s, *open, f, static_cast<float>(window.time(f)));
                open.reset();
            }
        }
        // A run still active in the last frame has no inactive frame to close it, so it ends at
        // the grid's end.
        if (open) close(s, *open, grid.frames, static_cast<float>(window.time(grid.frames)));
    }
    // Runs were collected speaker by speaker, so they are put in time order here; equal start
    // times keep the order of the local speakers. The sort covers this chunk only.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace brookvoice
