/*
 * Plans where long audio is cut, decodes the pieces concurrently and rebuilds one transcript from
 * their tokens. `process` derives window sizes from the model settings, picks the start positions,
 * then runs a loop on the calling thread that hands one window at a time to an idle recogniser.
 * Each task reads its own samples and posts its tokens, or its exception, to a shared queue that
 * the calling thread alone drains. Results are stored by window index, so finishing order has no
 * effect. `makeChunkedResult` then merges neighbouring windows from left to right and computes
 * text, timings and confidence.
 */
#include "Brookvoice/ASR/ChunkProcessor.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "Brookvoice/ASR/AsrManager.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

namespace {

constexpr std::int64_t kModelWindow = 240000;
constexpr std::int64_t kTailReserve = 160;
constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kMinimumOverlapKept = 7680;

// Rounds down to a whole frame, so 239840 gives 187 * 1280 = 239360. Positive input below one
// frame gives 0, which is why callers apply their `kFrame` minimum before calling it.
std::int64_t floorToFrame(std::int64_t samples) { return (samples / kFrame) * kFrame; }

}  // namespace

// The length comes from the caller; the layout and the reads here are bounded by `totalSamples`,
// not by asking the source.
ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource(std::move(sampleSource)),
      totalSamples(totalSamples),
      logger(std::move(logger)),
      overlapSeconds(overlapSeconds),
      melContextSamples(melContextSamples),
      noMelWarmupPrefixFrames(noMelWarmupPrefixFrames) {}

// A zero or negative count gives an empty buffer without touching the source.
std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0) sampleSource->copySamples(buffer.data(), offset, count);
    return buffer;
}

// MARK: - Layout

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    // The fixed factor turns seconds into samples at 16 kHz: 2.0 s is 32000 samples, exactly 25
    // frames.
    const auto overlapSamples = static_cast<std::int64_t>(overlapSeconds * 16000.0);
    // Capping the overlap at half the chunk keeps a large `overlapSeconds` from eating up the
    // stride. For a chunk of 239360 the default overlap leaves 207360, or 162 frames.
    const std::int64_t overlap = floorToFrame(std::min(chunkSamples / 2, overlapSamples));
    // The stride must be at least one frame, because the loops that step by it would otherwise
    // never end.
    return floorToFrame(std::max(chunkSamples - overlap, kFrame));
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples : 0;
    // The mel context is taken out of the chunk so that context plus chunk still fits the model
    // window. Without context the chunk is 187 frames (239360 samples); with 1280 samples of
    // context it is 186 frames (238080), and the total read is again 239360.
    layout.chunkSamples = floorToFrame(std::max(kModelWindow - kTailReserve - layout.melContextSamples, kFrame));
    layout.strideSamples = strideSamples(layout.chunkSamples);
    // Mel context and warm-up prefix exclude each other. An unset model version compares unequal
    // to v3 and so gets no prefix.
    layout.warmupPrefixSamples =
        (!melChunkContext && modelVersion == AsrModelVersion::v3) ? noMelWarmupPrefixFrames * kFrame : 0;
    return layout;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const {
    // Start 0 is present even for empty audio, so callers may use `front()` without a check.
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t start = stride; start < totalSamples; start += stride) starts.push_back({start, false});
    return starts;
}

// Mean squared amplitude around a position. The window is clipped to the audio and divided by the
// samples actually read, so scores near either end stay comparable with full windows. An empty
// window scores 0, the same as silence.
float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    const std::int64_t from = std::max<std::int64_t>(centeredAt - halfWindowSamples, 0);
    const std::int64_t to = std::min(centeredAt + halfWindowSamples, totalSamples);
    if (to <= from) return 0.0f;
    const auto samples = readSamples(from, to - from);
    float sum = 0;
    for (float s : samples) sum += s * s;
    return sum / static_cast<float>(samples.size());
}

// Looks at up to 3200 samples after the start in steps of 320 and asks for a prefix as soon as one
// step has an RMS of 0.003 or more. Only ten quiet steps in a row give false. Running out of audio
// first gives true: with 500 quiet samples left, steps of 320 and 180 are read, then nothing
// remains.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    std::int64_t position = at;
    std::int64_t walked = 0;
    while (walked < 3200) {
        const std::int64_t left = totalSamples - position;
        if (left <= 0) return true;
        const std::int64_t frame = std::min<std::int64_t>(320, left);
        const auto samples = readSamples(position, frame);
        double squares = 0;
        for (float s : samples) squares += static_cast<double>(s) * s;
        if (std::sqrt(squares / static_cast<double>(frame)) >= 0.003) return true;
        position += frame;
        walked += frame;
    }
    return false;
}

// Moves each regular start to a nearby quiet frame. Targets stay on the fixed stride grid, so a
// shifted start doesn't push later targets along, but the allowed range depends on the start
// chosen before it. A wide search accepts only a very quiet frame; failing that, a narrow search
// accepts a moderately quiet one, and failing that the grid position is used.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t stride,
                                                                                          bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (totalSamples <= stride) return starts;
    std::int64_t previous = 0;
    // Last frame that begins inside the audio: 12800 samples give frame 9, not 10, so no candidate
    // boundary lies at or past the end.
    const std::int64_t lastFrame = (totalSamples - 1) / kFrame;

    struct Search {
        std::vector<float> energies;
        float bestEnergy = std::numeric_limits<float>::max();
        std::int64_t best = 0;
    };
    // Scores the frames in the range that lie after `previous` and not beyond `latest`. `previous`
    // is captured by reference, so the lambda follows the loop below. The strict comparison keeps
    // the earliest of equally quiet frames, and `best` stays at `fallback` when nothing qualifies.
    auto search = [&](std::int64_t fromFrame, std::int64_t toFrame, std::int64_t latest, std::int64_t fallback) {
        Search result;
        result.best = fallback;
        for (std::int64_t f = fromFrame; f <= toFrame; ++f) {
            const std::int64_t boundary = f * kFrame;
            if (boundary <= previous || boundary > latest) continue;
            const float energy = boundaryEnergyScore(boundary, kFrame);
            result.energies.push_back(energy);
            if (energy < result.bestEnergy) {
                result.bestEnergy = energy;
                result.best = boundary;
            }
        }
        return result;
    };
    // Takes a copy because it sorts; the input must not be empty. An even count yields the upper
    // of the two middle values.
    auto median = [](std::vector<float> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // Quiet is judged relative to the surroundings. With a median of 0.01 and a factor of 0.05,
    // the best frame must score at most 0.0005. A zero median means at least half the frames are
    // silent, and then only a best score of 0 passes.
    auto accepted = [](float best, float med, float factor) { return med > 0 ? best <= factor * med : best <= 0; };

    for (std::int64_t target = stride; target < totalSamples; target += stride) {
        // A start past this point would leave less than 7680 samples, six frames, between it and
        // `previous + chunkSamples`. After start 0 with a 187-frame chunk the limit is frame 181,
        // so the wide search around frame 162 covers 112 to 181 instead of reaching 212.
        const std::int64_t latest = previous + chunkSamples - kMinimumOverlapKept;
        const std::int64_t earliest = previous + kFrame;
        const std::int64_t targetFrame = target / kFrame;
        // The lower bound is applied first and the upper bound last, so `latest` wins if the two
        // conflict.
        const std::int64_t fallback = std::min(latest, std::max(earliest, targetFrame * kFrame));

        std::int64_t start = fallback;
        bool flag = false;
        const Search coarse =
            search(std::max<std::int64_t>(1, targetFrame - 50), std::min(targetFrame + 50, lastFrame), latest, fallback);
        float coarseMedian = 0;
        bool coarseAccepted = false;
        if (!coarse.energies.empty()) {
            coarseMedian = median(coarse.energies);
            coarseAccepted = accepted(coarse.bestEnergy, coarseMedian, 0.05f);
        }
        if (coarseAccepted) {
            const std::int64_t boundary = coarse.best;
            flag = canUseWarmupPrefix ? shouldUseWarmupPrefix(boundary) : false;
            start = boundary;
            // The latest start the following chunk could take if this one began at `boundary`.
            const std::int64_t reach = boundary + chunkSamples - kMinimumOverlapKept;
            // An early quiet boundary also pulls in the limit for the next start. If both the grid
            // position and that next limit are loud, above 0.8 of the median, the early boundary
            // is given up for the grid position, without a prefix.
            if (canUseWarmupPrefix && coarseMedian > 0 && flag && boundary < fallback && reach < totalSamples) {
                const float atFallback = boundaryEnergyScore(fallback, kFrame);
                const float atReach = boundaryEnergyScore(reach, kFrame);
                if (atFallback > 0.8f * coarseMedian && atReach > 0.8f * coarseMedian) {
                    start = fallback;
                    flag = false;
                }
            }
        } else {
            flag = false;
            const Search fine =
                search(std::max<std::int64_t>(1, targetFrame - 6), std::min(targetFrame + 6, lastFrame), latest, fallback);
            if (fine.energies.empty()) {
                start = fallback;
            } else {
                start = accepted(fine.bestEnergy, median(fine.energies), 0.35f) ? fine.best : fallback;
            }
        }
        // Keeps the starts moving forward. The result may equal `totalSamples`, which `process`
        // treats as the end.
        if (start <= previous) start = std::min(previous + stride, totalSamples);
        starts.push_back({start, flag});
        previous = start;
    }
    return starts;
}

// MARK: - Parallel decode

namespace {

// What a window task hands back: tokens on success, or `error` on failure. `workerIndex` lets the
// collector return the recogniser to the free list.
struct Completion {
    std::int64_t index = 0;
    std::vector<ChunkToken> tokens;
    std::int64_t workerIndex = 0;
    std::exception_ptr error;
};

class CompletionQueue {
public:
    void push(Completion completion) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(completion));
        }
        // Notifying happens after the lock is released, so a producer may still be using the queue
        // after its item was popped. The queue must therefore outlive the joined producer threads.
        wake_.notify_one();
    }
    Completion pop() {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and items pushed before the wait began.
        wake_.wait(lock, [&] { return !queue_.empty(); });
        Completion completion = std::move(queue_.front());
        queue_.pop_front();
        return completion;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Completion> queue_;
};

// The pool is all or nothing: one failed clone discards the others and returns an empty list,
// which `process` replaces with `manager` alone. The original manager is worker 0, so `count`
// includes it.
std::vector<std::shared_ptr<AsrManager>> makeWorkerPool(const std::shared_ptr<AsrManager>& manager, std::int64_t count,
                                                       const AppLogger& logger) {
    if (count < 1) return {};
    std::vector<std::shared_ptr<AsrManager>> workers{manager};
    if (count == 1) return workers;
    for (std::int64_t i = 1; i < count; ++i) {
        auto clone = manager->makeWorkerClone();
        if (!clone) return {};
        workers.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(workers.size()));
    return workers;
}

}  // namespace

ASRResult ChunkProcessor::process(const std::shared_ptr<AsrManager>& manager,
                                  std::chrono::steady_clock::time_point startTime, ProgressHandler progressHandler,
                                  std::optional<Language> language, std::stop_token stop) const {
    auto workers = makeWorkerPool(manager, manager->config.parallelChunkConcurrency, logger);
    if (workers.empty()) workers = {manager};

    const bool melChunkContext = manager->melChunkContext();
    const auto version = manager->modelVersion();
    const std::int64_t layers = manager->decoderLayerCount();
    // This mode replaces the parallel path below entirely.
    if (manager->dualDecodeArbitration() && !melChunkContext && version == AsrModelVersion::v3)
        return processWithDualDecodeArbitration(manager, workers, layers, kModelWindow, version, startTime,
                                                std::move(progressHandler), language, stop);

    const ChunkLayout layout = chunkLayout(melChunkContext, version);
    // Starts are flagged for a prefix only when the layout has a prefix length; otherwise silence
    // alignment returns them all unflagged.
    const auto starts = ((version == AsrModelVersion::v3 && !melChunkContext) || layout.warmupPrefixSamples > 0)
                            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                        layout.warmupPrefixSamples > 0)
                            : regularChunkStarts(layout.strideSamples);

    std::deque<std::int64_t> freeWorkers;
    for (std::int64_t w = 0; w < static_cast<std::int64_t>(workers.size()); ++w) freeWorkers.push_back(w);
    std::vector<std::optional<std::vector<ChunkToken>>> results;
    std::int64_t inFlight = 0;

    // Window tasks stop when the caller's task is cancelled or a sibling fails.
    std::stop_source groupStop;
    // If `stop` was already requested, the callback runs right here and tasks start with a stopped
    // token.
    std::stop_callback forward(stop, [&groupStop] { groupStop.request_stop(); });
    CompletionQueue completions;
    // Declared after the queue and the stop source that tasks use, so on unwinding the threads are
    // joined before those are destroyed.
    std::vector<std::jthread> tasks;

    // Blocks until some window finishes. The count drops before a task's error is rethrown, so the
    // cleanup in the handler waits for exactly the tasks still outstanding.
    auto collectNextResult = [&] {
        if (inFlight < 1) return;
        Completion done = completions.pop();
        --inFlight;
        if (done.error) std::rethrow_exception(done.error);
        results[static_cast<std::size_t>(done.index)] = std::move(done.tokens);
        freeWorkers.push_back(done.workerIndex);
    };

    try {
        std::size_t i = 0;
        ChunkStartDecision decision = starts.front();
        while (true) {
            platform::throwIfCancelled(stop);
            const std::int64_t P = decision.start;
            const bool U = decision.useWarmupPrefix;
            // The prefix can't reach back before sample 0.
            const std::int64_t prefix = std::min(P, layout.warmupPrefixSamples);
            const std::int64_t usedPrefix = (i > 0 && U) ? prefix : 0;
            // The prefix is paid for out of the chunk's own length, so the read still fits. With a
            // 7-frame prefix and a start of 207360, the span shrinks to 230400 and the read runs
            // from 198400 to 437760, again 239360 samples.
            const std::int64_t span = std::max(layout.chunkSamples - usedPrefix, kFrame);
            const std::int64_t end = P + span;
            const std::int64_t clampedEnd = std::min(end, totalSamples);
            // Covers empty audio and a start at or past the end; no task is launched.
            if (clampedEnd <= P) break;
            const std::int64_t context = (i > 0 && usedPrefix == 0) ? layout.melContextSamples : 0;
            const std::int64_t readStart = P - std::max(context, usedPrefix);
            const std::int64_t readCount = clampedEnd - readStart;

            if (freeWorkers.empty()) {
                collectNextResult();
                if (freeWorkers.empty()) freeWorkers.push_back(0);
            }
            const std::int64_t workerIndex = freeWorkers.front();
            freeWorkers.pop_front();
            // Adds this window's slot before its task exists, keeping slot number and `index`
            // equal.
            results.emplace_back();

            const bool useWarmup = i > 0 && U && prefix >= 1;
            // With a prefix, frames count from the read start and the chunk's own first frame is
            // passed separately. In the 7-frame example that is offset 155 and `emitAfter` 162.
            // With mel context the offset stays at the chunk start and the context is passed as a
            // frame count.
            const std::int64_t globalOffset = useWarmup ? readStart : P;
            const std::optional<std::int64_t> emitAfter =
                useWarmup ? std::optional<std::int64_t>(P / kFrame) : std::nullopt;
            const bool isLast = end >= totalSamples;
            const auto index = static_cast<std::int64_t>(i);
            auto worker = workers[static_cast<std::size_t>(workerIndex)];
            const std::stop_token taskStop = groupStop.get_token();
            // The window reads its samples from the one source on its own
            // thread, straight into a buffer of the model's size.
            tasks.push_back(platform::spawn([&completions, source = sampleSource, readStart, readCount, worker, layers,
                                             context, globalOffset, isLast, language, emitAfter, index, workerIndex,
                                             taskStop]() mutable {
                // Everything fallible happens inside the `try`: an exception leaving the thread
                // would terminate the program, and a missing completion would leave the collector
                // waiting forever.
                Completion done{index, {}, workerIndex, nullptr};
                try {
                    TdtDecoderState state = TdtDecoderState::make(layers);
                    state.reset();
                    const std::int64_t n = std::max<std::int64_t>(readCount, 0);
                    if (n > 0) {
                        // Padded with zeros up to the model window, while `n` carries the real
                        // length. Several tasks may read from `source` at once.
                        std::vector<float> samples(static_cast<std::size_t>(std::max(n, kModelWindow)), 0.0f);
                        source->copySamples(samples.data(), readStart, n);
                        // Context samples aren't counted, but a warm-up prefix is: 239360 samples
                        // with 1280 of context make 186 frames.
                        const auto actualFrames =
                            static_cast<std::int64_t>(std::ceil(static_cast<double>(n - context) / 1280.0));
                        const auto window = worker->executeMLInferenceWithTimings(
                            samples, n, actualFrames, state, context / kFrame, isLast, globalOffset / kFrame, language,
                            emitAfter, emitAfter ? std::optional<std::int64_t>(0) : std::nullopt, taskStop);
                        const auto& h = window.hypothesis;
                        if (!h.ySequence.empty() && window.encoderSequenceLength != 0) {
                            if (h.timestamps.size() != h.ySequence.size() ||
                                h.tokenConfidences.size() != h.ySequence.size())
                                throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
                            // Durations are optional: a length mismatch gives every token duration
                            // 0, whereas mismatched timestamps or confidences fail the window.
                            const bool durationsAligned = h.tokenDurations.size() == h.ySequence.size();
                            for (std::size_t k = 0; k < h.ySequence.size(); ++k)
                                done.tokens.push_back({h.ySequence[k], h.timestamps[k], h.tokenConfidences[k],
                                                       durationsAligned ? h.tokenDurations[k] : 0});
                        }
                    }
                } catch (...) {
                    done.error = std::current_exception();
                }
                completions.push(std::move(done));
            }));
            // Counted only once the spawn has succeeded, so a failed spawn doesn't make the
            // cleanup wait for a completion that never comes.
            ++inFlight;

            // Progress follows windows launched, not decoded, and the final window reports
            // nothing.
            if (progressHandler && end < totalSamples)
                progressHandler(std::min(std::max(static_cast<double>(clampedEnd) / static_cast<double>(totalSamples), 0.0), 1.0));
            if (end >= totalSamples) break;

            // Silence alignment can place the last listed start so early that its window stops
            // short of the end. Further unflagged starts are then added one stride apart until the
            // audio is covered.
            const ChunkStartDecision next = i + 1 < starts.size() ? starts[i + 1] : ChunkStartDecision{P + layout.strideSamples, false};
            // Waits for a worker before going on, so no recogniser holds two windows at once. With
            // a pool of one, decoding is strictly sequential.
            if (freeWorkers.empty() && inFlight > 0) collectNextResult();
            if (next.start >= totalSamples) break;
            decision = next;
            ++i;
        }
        while (inFlight >= 1) {
            platform::throwIfCancelled(stop);
            collectNextResult();
        }
    } catch (...) {
        // Remaining tasks are asked to stop, then each completion is still collected. Their own
        // errors are dropped, and the exception that led here is the one rethrown.
        groupStop.request_stop();
        while (inFlight >= 1) {
            Completion done = completions.pop();
            --inFlight;
        }
        tasks.clear();
        throw;
    }
    tasks.clear();

    std::vector<std::vector<ChunkToken>> windows;
    // By now every slot is filled. A window without tokens stays as an empty list, and index order
    // gives the merge its left-to-right order.
    for (auto& entry : results)
        if (entry) windows.push_back(std::move(*entry));
    return makeChunkedResult(*manager, windows, *this, startTime);
}

ASRResult makeChunkedResult(AsrManager& manager, const std::vector<std::vector<ChunkToken>>& windows,
                            const ChunkProcessor& processor, std::chrono::steady_clock::time_point startTime) {
    auto byTime = [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; };
    std::vector<ChunkToken> tokens;
    // One window has no seams, so it needs neither the vocabulary tables nor the duplicate pass.
    if (windows.size() == 1) {
        tokens = windows.front();
        if (tokens.size() >= 2) std::stable_sort(tokens.begin(), tokens.end(), byTime);
    } else if (windows.size() > 1) {
        const auto vocabularyPointer = manager.sharedVocabulary();
        const Vocabulary& vocabulary = *vocabularyPointer;
        // Both tables are built once and reused for each seam.
        const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
        const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
        tokens = windows.front();
        for (std::size_t w = 1; w < windows.size(); ++w) tokens = processor.mergeChunks(tokens, windows[w], safe, variants);
        // The sort is stable so that tokens sharing a frame keep their order. It runs before the
        // duplicate pass, which therefore receives tokens in time order.
        if (tokens.size() >= 2) std::stable_sort(tokens.begin(), tokens.end(), byTime);
        tokens = processor.collapseSeamWordDuplicates(tokens, vocabulary);
    }
    // Parallel arrays: entry k in each belongs to the same token.
    std::vector<std::int64_t> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    // Empty or whitespace-only text finds no position, and the confidence calculation is told so.
    const auto first = result.text.find_first_not_of(" \t\n\r\v\f");
    result.confidence = manager.calculateConfidence(static_cast<std::int64_t>(ids.size()), first == std::string::npos,
                                                    confidences);
    // Length of the whole input, independent of where the last token falls.
    result.duration = static_cast<double>(processor.totalSamples) / static_cast<double>(manager.config.sampleRate);
    return result;
}

}  // namespace brookvoice
