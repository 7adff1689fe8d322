/*
 * Advances the streaming state by one model step: it splits the predictions into confirmed and
 * tentative rows, queues the chunk's core in the FIFO and, once that overflows, moves its oldest
 * frames to the speaker cache. Popped frames also feed a running mean of silent embeddings. When
 * the cache outgrows its capacity, it is compressed by scoring each frame per speaker, boosting
 * the best and keeping the top entries, with the silence mean filling the remaining slots.
 * Embeddings and predictions are parallel frame-major arrays, so what is added to or cut from one
 * must be matched in the other.
 */
#include "Brookvoice/StreamingDiarization/SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Brookvoice/StreamingDiarization/SortformerError.h"

namespace brookvoice {

namespace {

// Marks a frame and speaker pair as unusable. Adding a finite boost leaves it unchanged, so a pair
// once disabled stays disabled.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472f;

// Scores as the selections order them: a NaN (from a broken model output)
// never wins and never breaks the ordering.
float rank(float score) { return std::isnan(score) ? minusInfinity : score; }

std::string count(std::int64_t value) { return std::to_string(value); }

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger("SortformerStateUpdater"), config(config) {}

// Squashes each value independently into the range 0 to 1, with 0 mapping to 0.5; the values of a
// frame need not sum to one, so speakers can overlap.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

// The length checks come before the FIFO, the cache and their lengths change. A failing check on
// the chunk can still leave fifoPreds refreshed from the new predictions.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    const std::int64_t S = config.numSpeakers, D = config.preEncoderDims;
    const std::int64_t L = state.spkcacheLength, F = state.fifoLength;
    const auto predCount = static_cast<std::int64_t>(preds.size());
    const auto chunkCount = static_cast<std::int64_t>(chunk.size());
    // Without a mean of full width, the silence rows written during compression would be
    // incomplete.
    if (static_cast<std::int64_t>(state.meanSilenceEmbedding.size()) != D)
        throw SortformerError::invalidState("The streaming state was cleaned up; a new state is needed first");

    if (F > 0) {
        if (predCount < (L + F) * S)
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           count((L + F) * S) + " > " + count(predCount));
        // The model predicts the queued frames anew in each step, so the stored rows are replaced
        // by the newest ones. They sit right after the L cache rows.
        state.fifoPreds = std::vector<float>(preds.begin() + L * S, preds.begin() + (L + F) * S);
    }

    // The core is what remains between the contexts: 14 frames with 1 left and 7 right leave 6.
    // The division drops an incomplete last frame.
    const std::int64_t total = D > 0 ? chunkCount / D : 0;
    const std::int64_t core = total - leftContext - rightContext;
    // A chunk shorter than its two contexts has no core at all.
    if (core < 0)
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       count((leftContext + rightContext) * D) + " > " +
                                                       count(chunkCount));
    if (chunkCount < (leftContext + core) * D)
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       count((leftContext + core) * D) + " > " + count(chunkCount));

    // First core row in the predictions, which run cache, FIFO, chunk. With L 188, F 40 and one
    // left frame it is 229, so a core of 6 confirms rows 229 to 234 and 7 right-context frames
    // make 235 to 241 tentative.
    const std::int64_t b = L + F + leftContext;
    if (predCount < (b + core + rightContext) * S) {
        // Both cases fail; this test only picks the message, telling a missing core from a missing
        // right context.
        if (predCount < (b + core) * S)
            throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                           count((b + core) * S) + " > " + count(predCount));
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for tentative predictions in streaming update: " +
            count((b + core + rightContext) * S) + " > " + count(predCount));
    }
    StreamingUpdateResult result;
    result.numSpeakers = S;
    result.confirmed.assign(preds.begin() + b * S, preds.begin() + (b + core) * S);
    result.tentative.assign(preds.begin() + (b + core) * S, preds.begin() + (b + core + rightContext) * S);

    // Only the core is queued. The context frames belong to neighbouring chunks, and queuing them
    // as well would store the same audio twice.
    state.fifo.insert(state.fifo.end(), chunk.begin() + leftContext * D, chunk.begin() + (leftContext + core) * D);
    state.fifoLength = F + core;
    if (!state.fifoPreds)
        state.fifoPreds = result.confirmed;
    else
        state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    if (state.fifoLength <= config.fifoLen) return result;
    if (!state.fifoPreds) {
        logger.error("FIFO predictions are nil immediately after updating them during streaming update. "
                     "THIS SHOULD NEVER HAPPEN!");
        return result;
    }

    // Pops at least the overflow, raised to the update period and capped at what is there. With 46
    // frames, a limit of 40 and a period of 30 it takes 30 and leaves 16; a period of 188 would
    // empty the FIFO. Popping more than the overflow makes compression rarer.
    const std::int64_t pop =
        std::min(std::max(state.fifoLength - config.fifoLen, config.spkcacheUpdatePeriod), state.fifoLength);
    // Copied before the erase below, because the silence profile and the cache both still need
    // these frames.
    const std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + pop * D);
    const std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);
    // Has to precede compressSpkcache, which fills slots with this mean.
    updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);

    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);
    state.fifoLength -= pop;

    state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
    state.spkcacheLength += pop;
    if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    if (state.spkcacheLength <= config.spkcacheLen) return result;

    if (!state.spkcachePreds) {
        // Before the first compression the cache has no predictions of its own, so they are
        // assembled here: the L rows of this step plus the popped ones, matching the new cache
        // length. L was read before the pop and so still fits the layout of preds. From then on
        // the stored rows are kept and extended.
        std::vector<float> cachePreds;
        if (L >= 1) cachePreds.assign(preds.begin(), preds.begin() + L * S);
        cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
    }
    compressSpkcache(state);
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const std::int64_t S = config.numSpeakers, D = config.preEncoderDims;
    const auto predCount = static_cast<std::int64_t>(preds.size());
    const auto embCount = static_cast<std::int64_t>(embs.size());
    auto& mean = state.meanSilenceEmbedding;
    const std::int64_t dims = std::min<std::int64_t>(D, static_cast<std::int64_t>(mean.size()));
    for (std::int64_t t = 0; t < frameCount; ++t) {
        float sum = 0;
        for (std::int64_t s = 0; s < S; ++s)
            if (t * S + s < predCount) sum += preds[static_cast<std::size_t>(t * S + s)];
        // Written as a negated comparison so that a NaN sum is skipped as well; a single NaN would
        // stay in the mean for good.
        if (!(sum < config.silenceThreshold)) continue;
        const auto n = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t d = 0; d < dims && t * D + d < embCount; ++d) {
            auto& m = mean[static_cast<std::size_t>(d)];
            m = (m * n + embs[static_cast<std::size_t>(t * D + d)]) / (n + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

// Shrinks the cache to exactly K rows. The order matters: low scores are disabled before the
// boosts, so no boost can bring them back, and the silence rows are added last, so they are never
// boosted.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t S = config.numSpeakers, D = config.preEncoderDims;
    const std::int64_t N = state.spkcacheLength, Z = config.spkcacheSilFramesPerSpk, K = config.spkcacheLen;
    // The share of the cache each speaker can claim beside its silence frames: 188 rows, 4
    // speakers and 3 silence frames give 47 - 3 = 44. A strong rate of 0.75 then boosts 33 frames;
    // the casts truncate.
    const std::int64_t per = (S > 0 ? K / S : 0) - Z;
    const auto strongK = static_cast<std::int64_t>(config.strongBoostRate * static_cast<float>(per));
    const auto weakK = static_cast<std::int64_t>(config.weakBoostRate * static_cast<float>(per));
    const auto minPos = static_cast<std::int64_t>(config.minPosScoresRate * static_cast<float>(per));
    const std::vector<float>& cachePreds = *state.spkcachePreds;

    std::vector<float> scores = getLogPredScores(cachePreds, N);
    disableLowScores(cachePreds, scores, N, minPos);
    // Rows from K on are the newest, those beyond the capacity, and get a bonus over older ones.
    for (std::int64_t t = K; t < N; ++t)
        for (std::int64_t s = 0; s < S; ++s) scores[static_cast<std::size_t>(t * S + s)] += config.scoresBoostLatest;
    if (S >= 1 && N >= 1) {
        // The boosts add up. When weakK is at least strongK, the strongly boosted frames lead
        // their speaker's ranking and receive the weak boost too, 3 * ln2 or about 2.08 in total.
        if (strongK >= 1) boostTopKScores(scores, N, std::min(N, strongK), 2 * ln2);
        if (weakK >= 1) boostTopKScores(scores, N, std::min(N, weakK), ln2);
    }
    // Adds Z rows of infinite score for every speaker. They outrank all real frames, which
    // reserves Z slots per speaker for silence as long as K has room.
    scores.insert(scores.end(), static_cast<std::size_t>(Z * S), std::numeric_limits<float>::infinity());
    const auto [indices, isDisabled] = getTopKIndices(scores, N + Z, K);

    std::vector<float> embeddings(static_cast<std::size_t>(K * D), 0.0f);
    std::vector<float> predictions(static_cast<std::size_t>(K * S), 0.0f);
    const auto silenceDims = std::min<std::size_t>(static_cast<std::size_t>(D), state.meanSilenceEmbedding.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        float* row = embeddings.data() + i * static_cast<std::size_t>(D);
        // A silence slot gets the mean embedding, and its predictions keep the zeros from the
        // allocation, so it counts as no speaker.
        if (isDisabled[i]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), silenceDims, row);
            continue;
        }
        const auto t = static_cast<std::size_t>(indices[i]);
        std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(t * D), D, row);
        std::copy_n(cachePreds.begin() + static_cast<std::ptrdiff_t>(t * S), S,
                    predictions.begin() + static_cast<std::ptrdiff_t>(i * S));
    }
    // Only now may the state be replaced: the loop above reads the old cache, and cachePreds is a
    // reference into it.
    state.spkcache = std::move(embeddings);
    state.spkcacheLength = K;
    state.spkcachePreds = std::move(predictions);
}

// In the sum a speaker's own log(1 - p) cancels, leaving ln p + ln2 plus the other speakers' ln(1
// - p). Clear solo speech scores high and overlap low: 0.9 alone gives about 0.59, while two
// speakers at 0.9 with a threshold of 0.25 get about -0.80 each.
std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            std::int64_t frameCount) const {
    const std::int64_t S = config.numSpeakers;
    const float theta = config.predScoreThreshold;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frameCount * S, static_cast<std::int64_t>(preds.size())));
    std::vector<float> scores(static_cast<std::size_t>(frameCount * S), 0.0f);
    std::vector<float> log1m(scores.size(), 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float p = preds[i];
        // The floor here and the upper clamp below keep both logarithms finite at probabilities of
        // 0 and 1, given a threshold between the two.
        const float logP = std::log(std::max(p, theta));
        const float q = std::clamp(p, 0.0f, 1.0f - theta);
        log1m[i] = std::log1p(-q);
        scores[i] = logP - log1m[i] + ln2;
    }
    for (std::int64_t t = 0; t < frameCount; ++t) {
        const auto row = static_cast<std::size_t>(t * S);
        float sum = 0;
        for (std::int64_t s = 0; s < S; ++s) sum += log1m[row + static_cast<std::size_t>(s)];
        for (std::int64_t s = 0; s < S; ++s) scores[row + static_cast<std::size_t>(s)] += sum;
    }
    return scores;
}

// Works in two passes, as the second needs each speaker's full count of positive scores. A
// probability up to 0.5 is always disabled. A spoken frame with a score of 0 or less goes only if
// its speaker has enough positive ones, so someone heard mainly in overlap keeps some frames.
void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPosScores) const {
    const std::int64_t S = config.numSpeakers;
    std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
    auto at = [S](std::int64_t t, std::int64_t s) { return static_cast<std::size_t>(t * S + s); };
    for (std::int64_t t = 0; t < frameCount; ++t)
        for (std::int64_t s = 0; s < S; ++s)
            if (preds[at(t, s)] > 0.5f && scores[at(t, s)] > 0) ++positives[static_cast<std::size_t>(s)];
    for (std::int64_t t = 0; t < frameCount; ++t)
        for (std::int64_t s = 0; s < S; ++s) {
            const float p = preds[at(t, s)];
            float& score = scores[at(t, s)];
            if (p <= 0.5f)
                score = minusInfinity;
            else if (p > 0.5f && score <= 0 && positives[static_cast<std::size_t>(s)] >= minPosScores)
                score = minusInfinity;
        }
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
    const std::int64_t S = config.numSpeakers;
    if (k < 1) return;
    std::vector<std::int64_t> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (std::int64_t s = 0; s < S; ++s) {
        frames.clear();
        // Leaves out disabled and NaN scores, so the comparison below has a consistent order and a
        // speaker with fewer than k usable frames has just those boosted.
        for (std::int64_t t = 0; t < frameCount; ++t)
            if (rank(scores[static_cast<std::size_t>(t * S + s)]) != minusInfinity) frames.push_back(t);
        const auto chosen = std::min<std::size_t>(static_cast<std::size_t>(k), frames.size());
        std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(chosen), frames.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float x = scores[static_cast<std::size_t>(a * S + s)];
                              const float y = scores[static_cast<std::size_t>(b * S + s)];
                              return x != y ? x > y : a < b;
                          });
        for (std::size_t i = 0; i < chosen; ++i) scores[static_cast<std::size_t>(frames[i] * S + s)] += scaleFactor;
    }
}

// Ranks all frame and speaker pairs together and returns k frame numbers with a flag for slots to
// be filled with silence. A frame picked for two speakers appears twice and takes two slots.
std::pair<std::vector<std::int64_t>, std::vector<bool>> SortformerStateUpdater::getTopKIndices(
    const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const {
    if (k < 1) return {};
    const std::int64_t S = config.numSpeakers, Z = config.spkcacheSilFramesPerSpk;
    const std::int64_t positions = frameCount * S;
    auto scoreAt = [&](std::int64_t m) {
        // Positions run speaker by speaker, although scores are stored frame by frame: with 203
        // frames, 456 is speaker 2, frame 50.
        const std::int64_t s = m / frameCount, t = m % frameCount;
        return rank(scores[static_cast<std::size_t>(t * S + s)]);
    };
    std::vector<std::int64_t> order(static_cast<std::size_t>(positions));
    std::iota(order.begin(), order.end(), 0);
    const auto chosen = static_cast<std::size_t>(std::min(positions, k));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(chosen), order.end(),
                      [&](std::int64_t a, std::int64_t b) {
                          const float x = scoreAt(a), y = scoreAt(b);
                          return x != y ? x > y : a < b;
                      });
    // Slots without a usable score hold maxIndex, which must lie above every real position to sort
    // last and not be mistaken for one.
    std::vector<std::int64_t> indices(static_cast<std::size_t>(k), config.maxIndex);
    for (std::size_t i = 0; i < chosen; ++i)
        indices[i] = scoreAt(order[i]) == minusInfinity ? config.maxIndex : order[i];
    // Sorting by position groups the slots by speaker and keeps each group in time order.
    std::sort(indices.begin(), indices.end());
    std::vector<bool> disabled(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        disabled[i] = indices[i] == config.maxIndex;
        if (!disabled[i]) indices[i] %= frameCount;
        // The last Z frames are the appended infinite rows, which have no embedding to copy. With
        // 203 frames and Z 3, position 608 reduces to frame 202, which is not below 200, and
        // becomes a silence slot.
        if (!disabled[i] && indices[i] >= frameCount - Z) disabled[i] = true;
        if (disabled[i]) indices[i] = 0;
    }
    return {std::move(indices), std::move(disabled)};
}

}  // namespace brookvoice
