// Dual-decode arbitration: a probe of the first chunks under three start
// strategies (silence-aligned, silence-aligned with warm-up prefixes,
// regular) picks the strategy for the rest of the file.
#include <charconv>
#include <cmath>
#include <limits>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ChunkProcessor.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

namespace {

// Decodes chunk 0 under strategy A, then up to three further chunks under A, B and C, one decode
// after another on a single worker. The token lists of these probes feed ProbeStatistics, whose
// counters must be filled before choose() turns them into a letter. The probe lists of that letter
// are kept as results, the remaining chunks are decoded with the same letter, and the lists go to
// makeChunkedResult in chunk order. A probe window equal to A's is not decoded again; A's list is
// copied.
constexpr std::int64_t kWindow = 239360;
constexpr std::int64_t kFrameSamples = 1280;
// Seven frames of 1280 samples, so a full prefix moves the window's begin by whole frames.
constexpr std::int64_t kMaxWarmup = 8960;

// A whole value such as 1 prints as 1.0. The finite test keeps the -inf of an empty probe from
// turning into -inf.0.
std::string shortest(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

float ChunkProcessor::ProbeStatistics::meanConfidence(char strategy) const {
    const auto [count, sum] = strategy == 'A'   ? std::pair{countA, confidenceSumA}
                              : strategy == 'B' ? std::pair{countB, confidenceSumB}
                                                : std::pair{countC, confidenceSumC};
    // Minus infinity avoids dividing by zero and keeps B or C from winning on confidence with an
    // empty list.
    return count >= 1 ? sum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
}

float ChunkProcessor::ProbeStatistics::ratioBA() const {
    // Without A tokens the ratio is 1, which choose() resolves to A because it lies above 0.9.
    return countA >= 1 ? static_cast<float>(countB) / static_cast<float>(countA) : 1.0f;
}

float ChunkProcessor::ProbeStatistics::ratioCA() const {
    return countA >= 1 ? static_cast<float>(countC) / static_cast<float>(countA) : 1.0f;
}

float ChunkProcessor::ProbeStatistics::agreement() const {
    return countA >= 1 ? static_cast<float>(agreeingA) / static_cast<float>(countA) : 1.0f;
}

char ChunkProcessor::ProbeStatistics::choose() const {
    const float confA = meanConfidence('A'), confB = meanConfidence('B'), confC = meanConfidence('C');
    const float ba = ratioBA(), ca = ratioCA();
    // C must find clearly more tokens than A, confirm most of A's and be about as confident. With
    // 100 A tokens at 0.90, 120 C tokens at 0.88 and 80 agreeing, the ratio is 1.2 and the
    // agreement 0.8, so C wins. This test comes first, so B is not considered once it holds.
    if (countA >= 1 && ca >= 1.15f && agreement() >= 0.75f && confA - 0.03f <= confC && confC <= confA + 0.03f)
        return 'C';
    if (ba < 0.6f) return 'A';
    if (ba > 0.9f) return 'A';
    // B is reachable only with 0.6 to 0.9 times A's tokens: 80 against 100 at confidences 0.91 and
    // 0.90 picks B, while a tie stays with A.
    return confB > confA + 0.001f ? 'B' : 'A';
}

std::string ChunkProcessor::ProbeStatistics::logLine(char choice) const {
    return "[dual-decode probe] A=(n=" + std::to_string(countA) + ", conf=" + shortest(meanConfidence('A')) +
           ") B=(n=" + std::to_string(countB) + ", conf=" + shortest(meanConfidence('B')) +
           ") C=(n=" + std::to_string(countC) + ", conf=" + shortest(meanConfidence('C')) +
           ") B/A=" + shortest(ratioBA()) + " C/A=" + shortest(ratioCA()) + " C-agree=" + shortest(agreement()) +
           " -> " + std::string(1, choice);
}

std::int64_t ChunkProcessor::ProbeStatistics::frameTolerance(double overlapSeconds) {
    // The cast drops the fraction before the integer halving: an overlap of 2 s is 25 frames and
    // gives a tolerance of 12.
    return static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
}

std::int64_t ChunkProcessor::ProbeStatistics::agreeingTokens(const std::vector<std::vector<ChunkToken>>& probeA,
                                                             const std::vector<std::vector<ChunkToken>>& probeC,
                                                             std::int64_t tolerance) {
    std::int64_t agreeing = 0;
    // Lists are compared at the same chunk index, which works because the probe loop appends one
    // list per strategy in each round.
    for (std::size_t k = 0; k < probeA.size() && k < probeC.size(); ++k)
        for (const auto& token : probeA[k])
            for (const auto& other : probeC[k])
                if (other.token == token.token && std::llabs(other.timestamp - token.timestamp) <= tolerance) {
                    ++agreeing;
                    // One hit is enough for an A token, so the count cannot exceed A's tokens and
                    // agreement() stays at or below 1. The same C token may confirm several A
                    // tokens.
                    break;
                }
    return agreeing;
}

ChunkProcessor::ChunkWindow ChunkProcessor::windowFor(char strategy, const ChunkStartDecision& decision) {
    const bool prefixed = strategy == 'B' && decision.useWarmupPrefix;
    // The minimum keeps the window from beginning before sample 0: a start of 5000 gets a prefix
    // of 5000, not 8960.
    return {decision.start, prefixed ? std::min(decision.start, kMaxWarmup) : 0};
}

// Returns nothing when the strategy has no chunk k or its window equals A's; the caller then
// reuses A's tokens. Index k must be valid for listA, which is read without a check.
std::optional<ChunkProcessor::ChunkWindow> ChunkProcessor::probeWindow(char strategy, std::size_t k,
                                                                       const std::vector<ChunkStartDecision>& listA,
                                                                       const std::vector<ChunkStartDecision>& own) {
    if (k >= own.size()) return std::nullopt;
    const ChunkStartDecision& decision = own[k];
    // A prefixed B window begins earlier than A's even at an equal start, so the two coincide only
    // at start 0, where the prefix shrinks to nothing.
    const bool sameAsA = (strategy == 'B' && decision.useWarmupPrefix) ? decision.start == 0 && listA[k].start == 0
                                                                       : decision.start == listA[k].start;
    if (sameAsA) return std::nullopt;
    return windowFor(strategy, decision);
}

std::optional<ChunkProcessor::WindowDecode> ChunkProcessor::windowDecode(const ChunkWindow& window,
                                                                         std::int64_t windowSamples) const {
    WindowDecode decode;
    // The prefix is taken out of the fixed window length, not added to it. Start 204800 with
    // prefix 8960 begins at 195840 and nominally ends at 435200; the frame offset is 153 and
    // tokens are emitted after frame 160.
    decode.begin = window.start - window.warmup;
    const std::int64_t nominalEnd = decode.begin + windowSamples;
    decode.end = std::min(nominalEnd, totalSamples);
    // A start at or past the end of the audio leaves nothing to decode.
    if (window.start >= decode.end) return std::nullopt;
    decode.isLastChunk = nominalEnd >= totalSamples;
    decode.globalFrameOffset = decode.begin / kFrameSamples;
    if (window.warmup > 0) {
        // The prefix reaches the encoder and the decoder; tokens are emitted
        // only after the chunk's own first frame.
        decode.emitTokensAfterGlobalFrame = window.start / kFrameSamples;
        decode.initialTimeIndexOverride = 0;
    }
    return decode;
}

std::vector<ChunkToken> ChunkProcessor::decodeOneChunk(const ChunkWindow& chunk, std::int64_t windowSamples,
                                                       AsrManager& worker,
                                                       std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                       const std::optional<Language>& language,
                                                       std::stop_token stop) const {
    const auto decode = windowDecode(chunk, windowSamples);
    if (!decode) return {};
    std::vector<float> samples = readSamples(decode->begin, decode->end - decode->begin);
    // A fresh state per window keeps its result independent of the windows decoded before it, so
    // probes can be compared and reused.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    // The true length is taken before the zero padding, because the frame count passed below must
    // cover real audio only: 1281 samples make 2 frames.
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    const auto window = worker.executeMLInferenceWithTimings(
        samples, n, static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / 1280.0)), state, 0,
        decode->isLastChunk, decode->globalFrameOffset, language, decode->emitTokensAfterGlobalFrame,
        decode->initialTimeIndexOverride, stop);
    const auto& h = window.hypothesis;
    if (h.ySequence.empty() || window.encoderSequenceLength == 0) return {};
    if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    // Durations may be missing and then become 0, whereas misaligned timestamps or confidences
    // throw.
    const bool durationsAligned = h.tokenDurations.size() == h.ySequence.size();
    std::vector<ChunkToken> tokens;
    for (std::size_t i = 0; i < h.ySequence.size(); ++i)
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durationsAligned ? h.tokenDurations[i] : 0});
    return tokens;
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    const std::shared_ptr<AsrManager>& manager, const std::vector<std::shared_ptr<AsrManager>>& workers,
    std::int64_t decoderLayers, std::int64_t maxModelSamples, std::optional<AsrModelVersion>,
    std::chrono::steady_clock::time_point startTime, ProgressHandler progressHandler, std::optional<Language> language,
    std::stop_token stop) const {
    AsrManager& worker = workers.empty() ? *manager : *workers.front();
    const std::int64_t stride = strideSamples(kWindow);
    const auto listA = silenceAlignedChunkStarts(kWindow, stride, false);
    const auto listB = silenceAlignedChunkStarts(kWindow, stride, true);
    const auto listC = regularChunkStarts(stride);
    const auto N = static_cast<std::int64_t>(listA.size());

    auto decode = [&](const ChunkWindow& window) {
        return decodeOneChunk(window, kWindow, worker, decoderLayers, maxModelSamples, language, stop);
    };
    auto report = [&](double value) {
        // Progress is measured against the length of list A, so a longer chosen list could
        // otherwise report more than 1.
        if (progressHandler) progressHandler(std::min(value, 1.0));
    };

    std::vector<std::vector<ChunkToken>> chunks;
    if (N > 0) {
        // Chunk 0 stays outside the probe and is kept whichever strategy wins.
        chunks.push_back(decode(windowFor('A', listA[0])));
        report(1.0 / static_cast<double>(N));

        // With one chunk P is 0: the statistics stay empty, choose() returns A and the loops below
        // do nothing.
        const std::int64_t P = std::min<std::int64_t>(N - 1, 3);
        std::vector<std::vector<ChunkToken>> probeA, probeB, probeC;
        ProbeStatistics stats;
        auto add = [](const std::vector<ChunkToken>& list, std::int64_t& count, float& sum) {
            count += static_cast<std::int64_t>(list.size());
            for (const auto& token : list) sum += token.confidence;
        };
        for (std::int64_t k = 1; k <= P; ++k) {
            platform::throwIfCancelled(stop);
            const auto ku = static_cast<std::size_t>(k);
            auto a = decode(windowFor('A', listA[ku]));
            const auto windowB = probeWindow('B', ku, listA, listB);
            auto b = windowB ? decode(*windowB) : a;
            const auto windowC = probeWindow('C', ku, listA, listC);
            auto c = windowC ? decode(*windowC) : a;
            // The totals are taken before the lists are moved away below.
            add(a, stats.countA, stats.confidenceSumA);
            add(b, stats.countB, stats.confidenceSumB);
            add(c, stats.countC, stats.confidenceSumC);
            probeA.push_back(std::move(a));
            probeB.push_back(std::move(b));
            probeC.push_back(std::move(c));
        }

        stats.agreeingA = ProbeStatistics::agreeingTokens(probeA, probeC, ProbeStatistics::frameTolerance(overlapSeconds));

        const char choice = stats.choose();
        logger.debug(stats.logLine(choice));
        const auto& chosenProbe = choice == 'C' ? probeC : choice == 'B' ? probeB : probeA;
        // The winner's probe decodes fill chunks 1 to P, so they are not decoded a second time.
        for (const auto& list : chosenProbe) chunks.push_back(list);
        if (N >= 2) report(static_cast<double>(P + 1) / static_cast<double>(N));

        const auto& chosen = choice == 'C' ? listC : choice == 'B' ? listB : listA;
        // Continues right after the probed chunks. With N = 10, P is 3, progress stands at 0.4 and
        // the next index is 4.
        for (auto i = static_cast<std::size_t>(P + 1); i < chosen.size(); ++i) {
            platform::throwIfCancelled(stop);
            chunks.push_back(decode(windowFor(choice, chosen[i])));
            report(static_cast<double>(i + 1) / static_cast<double>(N));
        }
    }
    return makeChunkedResult(*manager, chunks, *this, startTime);
}

}  // namespace brookvoice
