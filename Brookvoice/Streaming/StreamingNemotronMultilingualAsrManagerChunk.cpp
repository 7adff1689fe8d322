// The per-chunk step: energy gate, mel with the carried mel cache, one
// encoder step (or the one computed ahead), the next chunk's encoder work
// started on another thread, the decode, and the end of the chunk.
#include <chrono>
#include <cmath>
#include <future>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "Brookvoice/Streaming/StreamingTensors.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
namespace calls = streaming;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not run backwards, so the difference cannot be negative and the cast to
// unsigned keeps its value.
std::uint64_t nanosSince(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Root mean square; a NaN stays NaN (and so never counts as low).
float rms(std::span<const float> samples) {
    // Summed in double so that squares of quiet samples are not lost to float rounding over a long
    // chunk.
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// The empty test comes first because rms would divide zero by zero there and give NaN, which
// compares as not low.
bool isLow(std::span<const float> samples, float threshold) { return samples.empty() || rms(samples) < threshold; }

}  // namespace

// The next chunk's encoder result, computed ahead.
struct StreamingNemotronMultilingualAsrManager::Prefetched {
    MLMultiArray encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
};

// Runs one chunk through gate, encoder and decode. When next is given it must be the samples of
// the following call: their encoder result may be stored here, and that call then uses it without
// computing a mel from its own samples.
void StreamingNemotronMultilingualAsrManager::processChunkLocked(std::span<const float> samples,
                                                                 std::optional<std::span<const float>> next) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_)
        throw ASRError::notInitialized();
    // A working copy: the decode changes token, h and c here, and they reach the members only
    // after it has succeeded.
    DecodeState state{hState_, cState_, lastToken_, {}};
    // Counts gated chunks too, unlike processedChunks_, which grows only at the end of a full
    // step.
    ++chunkCount_;

    // Read once and also handed to the work ahead, so both judge loudness by the same value. Zero
    // or less turns the gate off.
    const float threshold = vadRmsThreshold();
    if (threshold > 0) {
        if (!isLow(samples, threshold)) {
            vadConsecutiveLowChunks_ = 0;
        } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
            ++vadSkipCount_;
            // Keeps later timings on the audio clock although nothing is encoded: 17920 samples
            // add 14 frames of 1280, and a remainder is dropped by the integer division.
            absoluteFrameBase_ += static_cast<std::int64_t>(samples.size()) / 1280;
            return;
        }
    }

    const auto prepStart = Clock::now();
    MLMultiArray encoded, encoderProj;
    const bool stateful = encoderState_.has_value();
    // The caches already stand after this chunk, because the previous call stored them together
    // with this result. That is why this branch leaves them alone.
    if (prefetchedEncoded_) {
        encoded = prefetchedEncoded_;
        encoderProj = prefetchedEncoderProj_;
        // Emptied so the result serves one chunk; left in place, it would be decoded again for the
        // next one.
        prefetchedEncoded_ = {};
        prefetchedEncoderProj_ = {};
        prepNanos_ += nanosSince(prepStart);
    } else {
        const MLMultiArray mel = melExtractor_->melSpectrogram(samples);
        prepNanos_ += nanosSince(prepStart);
        const auto encStart = Clock::now();
        const MLMultiArray window = StreamingTensors::prependMelCachePure(
            melCache_, mel, config_.totalMelFrames(), config_.melFeatures(), config_.preEncodeCache());
        calls::Inputs inputs{{"mel", window},
                             {"mel_length", calls::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames()))},
                             {"cache_len", cacheLen_},
                             {"prompt_id", calls::int32Array({1}, currentPromptId_)}};
        std::shared_ptr<platform::ml::MLFeatureProvider> result;
        static const platform::ml::MLPredictionOptions defaults;
        const auto& options = encoderPredictionOptions_ ? *encoderPredictionOptions_ : defaults;
        // With a state object the channel and time caches are not passed as inputs; just the cache
        // length goes in and comes back.
        if (stateful) {
            result = encoder_->runtimeModel()->prediction(platform::ml::MLDictionaryFeatureProvider(inputs),
                                                          *encoderState_, options);
            if (auto len = calls::output(*result, "cache_len_out")) cacheLen_ = *len;
        } else {
            inputs.emplace("cache_channel", cacheChannel_);
            inputs.emplace("cache_time", cacheTime_);
            result = encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(inputs), options);
            // A cache output the model does not return leaves the previous array in place.
            if (auto v = calls::output(*result, "cache_channel_out")) cacheChannel_ = *v;
            if (auto v = calls::output(*result, "cache_time_out")) cacheTime_ = *v;
            if (auto v = calls::output(*result, "cache_len_out")) cacheLen_ = *v;
        }
        auto out = calls::output(*result, "encoded");
        if (!out) throw ASRError::processingFailed("Encoder failed to produce output");
        encoded = *out;
        // Optional: without a projection the decode falls back to packagings that take the encoder
        // frame itself.
        if (auto proj = calls::output(*result, "encoder_proj")) encoderProj = *proj;
        encNanos_ += nanosSince(encStart);
        // Must follow the window built above, which needs the tail of the previous chunk and not
        // of this one.
        melCache_ = StreamingTensors::extractMelCachePure(mel, config_.melFeatures(), config_.preEncodeCache());
    }

    // The next chunk's mel and encoder run on another thread while this
    // chunk is decoded, on copies of what they need; only this step stores
    // their result, after its own decode.
    std::future<std::optional<Prefetched>> prefetch;
    // Starts only after this chunk's caches are in place, since the next chunk continues from
    // them. A stateful encoder is left out because this path passes its caches as plain inputs.
    if (next && !stateful && cacheChannel_ && cacheTime_ && cacheLen_ && prefetchMelExtractor_) {
        prefetch = platform::runAsync(
            [nextChunk = *next, cacheChannel = cacheChannel_, cacheTime = cacheTime_, cacheLen = cacheLen_,
             melCache = melCache_, extractor = *prefetchMelExtractor_, promptId = currentPromptId_,
             totalMelFrames = config_.totalMelFrames(), melFeatures = config_.melFeatures(),
             preEncodeCache = config_.preEncodeCache(), encoder = encoder_, threshold]() -> std::optional<Prefetched> {
                if (platform::Environment::get("BROOKVOICE_DISABLE_TRIPLE_STAGE")) return std::nullopt;
                // The gate may skip a low chunk, and storing its caches would move the encoder
                // past audio that is then never decoded. No result means the next call encodes it
                // itself if needed.
                if (threshold > 0 && isLow(nextChunk, threshold)) return std::nullopt;
                const MLMultiArray mel = extractor.melSpectrogram(nextChunk);
                const MLMultiArray window =
                    StreamingTensors::prependMelCachePure(melCache, mel, totalMelFrames, melFeatures, preEncodeCache);
                const auto result = calls::predict(
                    *encoder,
                    {{"mel", window},
                     {"mel_length", calls::int32Array({1}, static_cast<std::int32_t>(totalMelFrames))},
                     {"cache_channel", cacheChannel},
                     {"cache_time", cacheTime},
                     {"cache_len", cacheLen},
                     {"prompt_id", calls::int32Array({1}, promptId)}},
                    std::nullopt);
                auto encoded = calls::output(*result, "encoded");
                auto channel = calls::output(*result, "cache_channel_out");
                auto time = calls::output(*result, "cache_time_out");
                auto len = calls::output(*result, "cache_len_out");
                // Stricter than the inline step: without the full set of caches the result is
                // dropped and the next call encodes the chunk itself.
                if (!encoded || !channel || !time || !len) return std::nullopt;
                Prefetched p;
                p.encoded = *encoded;
                if (auto proj = calls::output(*result, "encoder_proj")) p.encoderProj = *proj;
                p.cacheChannel = *channel;
                p.cacheTime = *time;
                p.cacheLen = *len;
                p.newMelCache = StreamingTensors::extractMelCachePure(mel, melFeatures, preEncodeCache);
                return p;
            });
    }

    const auto decStart = Clock::now();
    // Frames lie on the third axis. An array with fewer axes counts as zero frames, so nothing is
    // decoded and the time base stays.
    const std::int64_t numFrames = encoded.shape().size() >= 3 ? encoded.shape()[2] : 0;
    try {
        // The speculative path copies rows of exactly this width into its batch; another width
        // goes to the greedy loop.
        const bool projectionFits = encoderProj && encoderProj.shape().size() >= 3 && encoderProj.shape()[2] == 640;
        if (smartSpeculativeEnabled() && jointNoEncProjBatched_ && decoder_ && projectionFits) {
            runSpeculativeBlankDecodeV2(encoded, encoderProj, numFrames, decoder_, jointNoEncProjBatched_, state);
        } else if (numFrames > 0) {
            greedyDecode(encoded, encoderProj, numFrames, state);
        }
    } catch (...) {
        // The work ahead is finished and dropped before the error leaves.
        if (prefetch.valid()) {
            // Waits for the thread and swallows its own failure, so that the decode error is the
            // one rethrown.
            try {
                prefetch.get();
            } catch (...) {
            }
        }
        throw;
    }

    decNanos_ += nanosSince(decStart);
    lastToken_ = state.token;
    hState_ = state.h;
    cState_ = state.c;
    // Passes the text of all tokens accumulated so far, not just this chunk's, and stays silent
    // when the chunk added none.
    if (!state.newTokens.empty() && partialCallback_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
    if (prefetch.valid()) {
        // Waits for the work ahead. Result and caches are stored together, since the next call
        // relies on them matching; an empty result leaves the caches as this chunk's encoder step
        // set them.
        if (auto ahead = prefetch.get()) {
            prefetchedEncoded_ = ahead->encoded;
            prefetchedEncoderProj_ = ahead->encoderProj;
            cacheChannel_ = ahead->cacheChannel;
            cacheTime_ = ahead->cacheTime;
            cacheLen_ = ahead->cacheLen;
            melCache_ = ahead->newMelCache;
        }
    }
    // Moved after the decode because token timings add their frame within the chunk to the base of
    // the chunk's start.
    absoluteFrameBase_ += numFrames;
    ++processedChunks_;
}

}  // namespace brookvoice
