/*
 * Runs the segmentation model over a recording and decodes its scores into per-frame speaker
 * masks. process cuts the audio into windows, sends them in batches, and reads from each frame's
 * winning class which local speakers are active. Each decoded window goes to the optional chunk
 * handler and is then stored in the output, where offsets, log probabilities and weights share one
 * index. Cancellation is checked after the warmup, before each prediction and after each decoded
 * batch. The running statistics serve only the log messages at the end.
 */
#include "Brookvoice/Diarization/OfflineSegmentationProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/ModelOutputReader.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/VDSPOperations.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

using diarization_text::format;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Maps a model class to the set of local speakers talking in that frame. Class 0 is silence, class
// 2 is speaker 1 alone and class 4 is speakers 0 and 1 together. The order must match the model's
// class order.
const std::array<std::vector<int>, 8> OfflineSegmentationProcessor::powerset = {
    std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

namespace {
// Width of each weight row. The speaker numbers in the powerset table index into that row, so they
// must stay below this value.
constexpr int localSpeakers = 3;
constexpr int powersetClasses = 8;
// Upper bound on windows per prediction, which also bounds the size of the input buffer.
constexpr std::int64_t batchLimit = 32;
// Probability levels for the logged distribution only; they do not influence the decoding.
constexpr float thresholds[9] = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

const AppLogger& segmentationProfilingLogger() {
    static const AppLogger logger("OfflineSegmentation");
    return logger;
}

// Writes one line to standard error and flushes it at once. A failed write ends in a warning, so
// profiling output cannot stop the segmentation.
void emitSegmentationProfileLog(const std::string& message) {
    const std::string line = "[Profiling] " + message + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
        segmentationProfilingLogger().warning("Failed to write profiling log: standard error is not writable");
}

double elapsedMilliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger("OfflineSegmentation"), memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {}

// Throws when the source has no samples, when the window size is out of range, when the model
// output cannot be used, or on cancellation. Nothing is returned in those cases, although the
// handler may already have received chunks.
SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& model,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) {
    const std::int64_t N = audioSource.sampleCount();
    if (N < 1) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t W = config.samplesPerWindow();
    const std::int64_t S = config.samplesPerStep();
    // Each window is one model input of W samples; the configuration check
    // keeps W within 32 bits, this guards callers that skipped it.
    if (W < 1 || W > std::numeric_limits<std::int32_t>::max())
        throw OfflineDiarizationError::invalidConfiguration("segmentation window of " + std::to_string(W) +
                                                            " samples is out of range");
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;

    // speechFrames counts frames whose winning class contains a speaker, while maskSpeechFrames
    // counts frames whose total speech probability reaches the onset. The two can differ for the
    // same frame.
    std::array<std::int64_t, powersetClasses> classFrames{};
    std::array<double, powersetClasses> classProbabilitySums{};
    std::int64_t speechFrames = 0, maskSpeechFrames = 0, windowsSent = 0, windowsDecoded = 0;
    // The minimum starts at 1 and the maximum at 0 so that the first probability replaces both.
    double winningSum = 0, winningMin = 1.0, winningMax = 0.0, emptySum = 0;
    std::array<std::int64_t, 9> thresholdCounts{};
    Clock::duration prepareTotal{}, predictionTotal{};

    SegmentationOutput output;
    output.numSpeakers = localSpeakers;
    std::vector<float> window(static_cast<std::size_t>(W), 0.0f);
    // -1 means that no window has been filled yet, which forces the first one to be read in full.
    std::int64_t previousStart = -1;
    std::int64_t chunkCounter = 0;
    // An empty handler leaves this false, so it is never called.
    bool handlerActive = static_cast<bool>(chunkHandler);

    logger.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(S) +
                 ", totalSamples=" + std::to_string(N));

    // Runs one silent window through the model before the timed predictions. A failure here is
    // only logged, because the real batches report their own errors.
    try {
        auto warm = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W), {1, 1, W},
                                                     MLMultiArrayDataType::float32);
        std::memset(warm.dataPointer(), 0, static_cast<std::size_t>(warm.storageExtent()) * sizeof(float));
        model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(warm)}}));
    } catch (const std::exception& error) {
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
    // Stands outside the try block so that the warmup's catch cannot swallow a cancellation.
    platform::throwIfCancelled(stop);

    // Fills window with W samples from s. When s follows directly on the previous start, the
    // overlap is shifted to the front and only S new samples are read. With W = 10, S = 4 and s =
    // 4, samples 4 to 9 move forward and 10 to 13 are read. If N is 12, only two are read and the
    // last two slots stay zero.
    auto populateWindow = [&](std::int64_t s) {
        if (S < W && previousStart >= 0 && s == previousStart + S) {
            // Source and target can overlap, which memmove allows and memcpy does not.
            std::memmove(window.data(), window.data() + S, static_cast<std::size_t>(W - S) * sizeof(float));
            const std::int64_t from = s + W - S;
            const std::int64_t count = std::min(S, N - from);
            std::fill(window.begin() + (W - S), window.end(), 0.0f);
            if (count >= 1) audioSource.copySamples(window.data() + (W - S), from, count);
        } else {
            std::fill(window.begin(), window.end(), 0.0f);
            const std::int64_t count = std::min(W, N - s);
            if (count >= 1) audioSource.copySamples(window.data(), s, count);
        }
        // The reuse above is valid only if this names the start of what window now holds, so it is
        // set after both branches.
        previousStart = s;
    };

    std::int64_t nextStart = 0;
    bool firstBatch = true;
    std::vector<float> row;
    while (true) {
        std::vector<std::int64_t> starts;
        // Every start below N gets a window, even if most of it is padding: 12 samples with a step
        // of 4 give starts 0, 4 and 8.
        while (nextStart < N && static_cast<std::int64_t>(starts.size()) < batchLimit) {
            starts.push_back(nextStart);
            // Stops at the largest value instead of overflowing; the loop condition then ends the
            // batch.
            nextStart = nextStart > std::numeric_limits<std::int64_t>::max() - S ? std::numeric_limits<std::int64_t>::max()
                                                                                 : nextStart + S;
        }
        if (starts.empty()) {
            if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const std::int64_t B = static_cast<std::int64_t>(starts.size());
        // Batch size and window size are both part of the key, so a shorter last batch asks for a
        // buffer under its own name.
        MLMultiArray input = memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(B) + "_" + std::to_string(W), {B, 1, W},
            MLMultiArrayDataType::float32);
        auto prepareStart = Clock::now();
        auto* storage = static_cast<float*>(input.dataPointer());
        // Windows are placed by the array's own stride, which may be larger than W if the storage
        // is padded.
        const std::int64_t windowStride = input.strides()[0];
        for (std::int64_t b = 0; b < B; ++b) {
            populateWindow(starts[static_cast<std::size_t>(b)]);
            std::memcpy(storage + b * windowStride, window.data(), static_cast<std::size_t>(W) * sizeof(float));
        }
        prepareTotal += Clock::now() - prepareStart;
        windowsSent += B;

        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(input)}});
        platform::throwIfCancelled(stop);
        auto predictionStart = Clock::now();
        auto result = model.prediction(provider);
        predictionTotal += Clock::now() - predictionStart;

        // Prefers the output named segments, then log_probs, then the first multiarray among the
        // remaining names. If none is found, the error lists the names that were available.
        MLMultiArray scores;
        for (const char* name : {"segments", "log_probs"}) {
            auto value = result ? result->featureValue(name) : std::nullopt;
            if (value && value->multiArrayValue()) {
                scores = value->multiArrayValue();
                break;
            }
        }
        if (!scores && result)
            for (const auto& name : result->featureNames()) {
                auto value = result->featureValue(name);
                if (value && value->multiArrayValue()) {
                    scores = value->multiArrayValue();
                    break;
                }
            }
        if (!scores) {
            std::string names;
            if (result)
                for (const auto& name : result->featureNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
            throw OfflineDiarizationError::processingFailed(
                "Segmentation model missing expected multiarray output. Available: [" + names + "]");
        }
        const auto& shape = scores.shape();
        std::int64_t outB, F, K;
        // A two-dimensional output is read as a single window of frames by classes.
        if (shape.size() == 2) {
            outB = 1, F = shape[0], K = shape[1];
        } else if (shape.size() == 3) {
            outB = shape[0], F = shape[1], K = shape[2];
        } else {
            std::string text;
            for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape [" + text + "]");
        }
        if (F < 1 || K < 1 || K > std::numeric_limits<std::int32_t>::max())
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape [" +
                                                            std::to_string(outB) + ", " + std::to_string(F) + ", " +
                                                            std::to_string(K) + "]");
        if (K > powersetClasses)
            logger.error("Segmentation model returned " + std::to_string(K) + " classes but only " +
                         std::to_string(powersetClasses) + " powerset entries available");
        // Limits decoding to windows that were both sent and returned, so neither starts nor the
        // scores are read past their end.
        const std::int64_t decoded = std::min(outB, B);
        // Read only as far as the windows decoded; the reader checks the type
        // and that the output really holds that many values.
        const std::vector<float> values = readModelFloats(scores, decoded * F * K, "Segmentation");
        // The model's frame count divides the window evenly: 500 frames over 10 s give 0.02 s
        // each.
        const double frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(F);
        output.numFrames = F;
        output.frameDuration = frameDuration;

        row.resize(static_cast<std::size_t>(K));
        for (std::int64_t b = 0; b < decoded; ++b) {
            const std::int64_t s = starts[static_cast<std::size_t>(b)];
            SegmentationChunk chunk;
            chunk.chunkIndex = chunkCounter;
            chunk.chunkOffsetSeconds = static_cast<double>(s) / sampleRate;
            chunk.frameDuration = frameDuration;
            chunk.logProbs.assign(static_cast<std::size_t>(F), std::vector<float>(static_cast<std::size_t>(K)));
            chunk.speakerWeights.assign(static_cast<std::size_t>(F), std::vector<float>(localSpeakers, 0.0f));
            for (std::int64_t f = 0; f < F; ++f) {
                // Values lie window by window, then frame by frame, with K scores each. For b = 1,
                // F = 500, f = 2 and K = 8 the row begins at (500 + 2) * 8 = 4016.
                const float* scoresRow = values.data() + (b * F + f) * K;
                std::int64_t best = 0;
                float bestScore = std::numeric_limits<float>::lowest();
                // The strict comparison gives a tie to the lowest class, so silence wins over an
                // equally scored speaker.
                for (std::int64_t j = 0; j < K; ++j)
                    if (scoresRow[j] > bestScore) {
                        bestScore = scoresRow[j];
                        best = j;
                    }
                // Subtracting the log of the summed exponentials turns the scores into log
                // probabilities whose exponentials add up to 1. Scores that are already normalised
                // stay practically unchanged.
                const float lse = VDSPOperations::logSumExp(scoresRow, static_cast<std::size_t>(K));
                auto& logRow = chunk.logProbs[static_cast<std::size_t>(f)];
                for (std::int64_t j = 0; j < K; ++j) {
                    logRow[j] = scoresRow[j] - lse;
                    row[j] = std::exp(logRow[j]);
                }
                for (std::int64_t j = 0; j < K && j < powersetClasses; ++j) classProbabilitySums[j] += row[j];
                if (best < powersetClasses) ++classFrames[best];
                // Keeps the table lookup in range when the model returns more classes than the
                // table has.
                const std::int64_t d = std::min<std::int64_t>(best, 7);
                const auto& speakers = powerset[static_cast<std::size_t>(d)];
                if (!speakers.empty()) {
                    // The mask is hard: class 4 gives the row 1, 1, 0 however narrowly it won.
                    // Silent frames keep their zeros.
                    for (int speaker : speakers) chunk.speakerWeights[static_cast<std::size_t>(f)][speaker] = 1.0f;
                    ++speechFrames;
                    const float w = d < K ? row[d] : 0.0f;
                    winningMin = std::min<double>(winningMin, w);
                    winningMax = std::max<double>(winningMax, w);
                    // The counts are cumulative: a probability of 0.92 is counted at 0.5, 0.7, 0.8
                    // and 0.9.
                    for (int i = 0; i < 9; ++i)
                        if (thresholds[i] <= w) ++thresholdCounts[i];
                    winningSum += w;
                    emptySum += row[0];
                }
                // Adds up all speaking classes by taking what silence leaves. With silence at 0.4
                // and two speakers at 0.3 each, silence wins the frame, yet speech is 0.6 and
                // passes an onset of 0.5.
                const float speech = std::min(std::max(1.0f - row[0], 0.0f), 1.0f);
                if (speech >= onset) ++maskSpeechFrames;
            }
            output.chunkOffsets.push_back(chunk.chunkOffsetSeconds);
            // The handler must see the chunk before its rows are moved into the output below. A
            // stop answer ends only the calls; the remaining windows are still decoded and
            // returned.
            if (handlerActive && chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            if (chunkCounter == 0) {
                std::int64_t counts[localSpeakers] = {};
                for (const auto& weights : chunk.speakerWeights)
                    for (int k = 0; k < localSpeakers; ++k)
                        if (weights[k] >= onset) ++counts[k];
                logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                             std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
            }
            output.logProbs.push_back(std::move(chunk.logProbs));
            output.speakerWeights.push_back(std::move(chunk.speakerWeights));
            ++chunkCounter;
            ++windowsDecoded;
        }
        platform::throwIfCancelled(stop);
    }
    output.numChunks = chunkCounter;

    std::int64_t T = 0;
    for (auto c : classFrames) T += c;
    if (T > 0) {
        // Frames won by any class other than silence.
        const std::int64_t speech = T - classFrames[0];
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames=" +
                     std::to_string(T) + " speechRatio=" +
                     format("%.3f", static_cast<double>(speech) / static_cast<double>(T)) + " avgNonSpeechProb=" +
                     format("%.3f", classProbabilitySums[0] / static_cast<double>(T)));
    }
    const std::int64_t totalFrames = output.numFrames * windowsDecoded;
    if (totalFrames >= 1)
        logger.debug("Segmentation mask speech frames = " + std::to_string(maskSpeechFrames) + " / " +
                     std::to_string(totalFrames) + " (ratio=" +
                     format("%.3f", static_cast<double>(maskSpeechFrames) / static_cast<double>(totalFrames)) +
                     ", speechSeconds\u2248" +
                     format("%.1f", output.frameDuration * static_cast<double>(maskSpeechFrames)) + "s)");
    // Guards the divisions, and keeps the starting values of minimum and maximum out of the log
    // when no frame held speech.
    if (speechFrames > 0) {
        const double n = static_cast<double>(speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) + ", avg=" +
                     format("%.3f", winningSum / n) + ", min=" + format("%.3f", winningMin) + ", max=" +
                     format("%.3f", winningMax));
        std::string distribution;
        for (int i = 0; i < 9; ++i)
            distribution += (i ? ", " : "") + std::string("\u2265") + format("%.3f", thresholds[i]) + ":" +
                            std::to_string(thresholdCounts[i]);
        logger.debug("Winning probability distribution " + distribution);
        logger.debug("Empty-class probability on speech frames: avg=" + format("%.3f", emptySum / n));
    }
    // Averages are per window sent. The prediction time leaves out the warmup, and the preparation
    // time covers filling and copying windows but not obtaining the buffer.
    if (windowsSent > 0) {
        const double prepare = elapsedMilliseconds(prepareTotal), predict = elapsedMilliseconds(predictionTotal);
        const double sent = static_cast<double>(windowsSent);
        const std::string message = "Segmentation timings: windows=" + std::to_string(windowsSent) +
                                    " prepareTotal=" + format("%.2f", prepare) + "ms (perWindow=" +
                                    format("%.4f", prepare / sent) + "ms) predictionTotal=" + format("%.2f", predict) +
                                    "ms (perWindow=" + format("%.4f", predict / sent) + "ms)";
        logger.debug(message);
        emitSegmentationProfileLog(message);
    }
    return output;
}

}  // namespace brookvoice
