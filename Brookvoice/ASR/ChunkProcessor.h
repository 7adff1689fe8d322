#pragma once
// Long audio in overlapping windows: the geometry of the cut (window length,
// stride, mel context, regular or silence-aligned starts), the parallel
// decode of the windows on a pool of worker recognisers, and the joining of
// their tokens at the seams.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/Language.h"

namespace brookvoice {

class AsrManager;

// One decoded token of a window: id, global encoder frame, confidence,
// duration in frames.
struct ChunkToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;
    bool operator==(const ChunkToken&) const = default;
};

class ChunkProcessor {
public:
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };
    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const ChunkLayout&) const = default;
    };
    struct TaskResult {
        std::int64_t index = 0;
        std::vector<ChunkToken> tokens;
        std::int64_t workerIndex = 0;
    };
    struct IndexedToken {
        std::int64_t index = 0;
        ChunkToken token;
        double start = 0;
        double end = 0;
    };

    using ProgressHandler = std::function<void(double)>;
    using SpliceSafeIds = std::unordered_set<std::int64_t>;
    using CaseVariantIds = std::unordered_map<std::int64_t, std::int64_t>;

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                   AppLogger logger = AppLogger("ChunkProcessor"), double overlapSeconds = 2.0,
                   std::int64_t melContextSamples = 1280, std::int64_t noMelWarmupPrefixFrames = 0);

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples;
    AppLogger logger;
    double overlapSeconds;
    std::int64_t melContextSamples;
    std::int64_t noMelWarmupPrefixFrames;

    // Decodes the audio window by window on worker recognisers and joins the
    // tokens into one result. Throws the first window error after every
    // window task has finished.
    ASRResult process(const std::shared_ptr<AsrManager>& manager, std::chrono::steady_clock::time_point startTime,
                      ProgressHandler progressHandler = {}, std::optional<Language> language = std::nullopt,
                      std::stop_token stop = {}) const;

    // Chooses the chunk starts of the file from a probe of three start
    // strategies, then decodes the chunks one after another on the first
    // worker (or on `manager` when there is none).
    ASRResult processWithDualDecodeArbitration(const std::shared_ptr<AsrManager>& manager,
                                               const std::vector<std::shared_ptr<AsrManager>>& workers,
                                               std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion,
                                               std::chrono::steady_clock::time_point startTime,
                                               ProgressHandler progressHandler = {},
                                               std::optional<Language> language = std::nullopt,
                                               std::stop_token stop = {}) const;

    // The probe's figures and the rule that picks 'A', 'B' or 'C'.
    struct ProbeStatistics {
        std::int64_t countA = 0, countB = 0, countC = 0;
        float confidenceSumA = 0, confidenceSumB = 0, confidenceSumC = 0;
        std::int64_t agreeingA = 0;  // A tokens found in C within the frame tolerance
        float meanConfidence(char strategy) const;
        float ratioBA() const;
        float ratioCA() const;
        float agreement() const;
        char choose() const;
        // "[dual-decode probe] A=(n=..., conf=...) ... -> X"
        std::string logLine(char choice) const;

        // Frames by which a C token may lie from an A token and still agree:
        // half the overlap's frame count (12 for 2 s).
        static std::int64_t frameTolerance(double overlapSeconds);
        // The A tokens of each probe chunk that C's list of the same chunk
        // holds with the same id within `tolerance` frames; each counts once.
        static std::int64_t agreeingTokens(const std::vector<std::vector<ChunkToken>>& probeA,
                                           const std::vector<std::vector<ChunkToken>>& probeC, std::int64_t tolerance);
    };

    // A chunk start with the warm-up prefix it is decoded with.
    struct ChunkWindow {
        std::int64_t start = 0;
        std::int64_t warmup = 0;
        bool operator==(const ChunkWindow&) const = default;
    };
    // How strategy 'A', 'B' or 'C' decodes a decision of its own list: only
    // B's flagged starts get a prefix, up to 0.56 s and never before sample 0.
    static ChunkWindow windowFor(char strategy, const ChunkStartDecision& decision);
    // What strategy 'B' or 'C' decodes for probe chunk k of its list `own`;
    // nothing when it takes A's tokens of that chunk instead (no list entry,
    // or the same window as A's).
    static std::optional<ChunkWindow> probeWindow(char strategy, std::size_t k,
                                                  const std::vector<ChunkStartDecision>& listA,
                                                  const std::vector<ChunkStartDecision>& own);

    // One window as the recogniser is asked to decode it: the samples
    // [begin, end) and the frame arguments of the decode.
    struct WindowDecode {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        std::optional<std::int64_t> initialTimeIndexOverride;
        bool operator==(const WindowDecode&) const = default;
    };
    // The decode of a window of `windowSamples` for `window`; nothing when the
    // chunk starts at or after the end of the audio.
    std::optional<WindowDecode> windowDecode(const ChunkWindow& window, std::int64_t windowSamples) const;

    // Layout.
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t strideSamples(std::int64_t chunkSamples) const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;

    // Seams.
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static bool isSpliceSafePiece(const std::string& piece);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                        const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                        const std::optional<CaseVariantIds>& caseVariantIds) const;
    std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                       const Vocabulary& vocabulary) const;

private:
    std::vector<ChunkToken> mergeByMidpoint(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                            double leftEndTime, double rightStartTime, double frameDuration,
                                            const std::optional<SpliceSafeIds>& spliceSafe) const;
    std::vector<ChunkToken> mergeUsingMatches(const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
                                              const std::vector<IndexedToken>& overlapLeft,
                                              const std::vector<IndexedToken>& overlapRight,
                                              const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                              const std::optional<SpliceSafeIds>& spliceSafe) const;
    static std::optional<std::int64_t> wordInitialIndex(const std::vector<ChunkToken>& tokens, std::int64_t endingAt,
                                                        const SpliceSafeIds& safeIds);
    static bool popSeamWord(std::vector<ChunkToken>& tokens, const SpliceSafeIds& safeIds);
    std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;
    std::vector<ChunkToken> decodeOneChunk(const ChunkWindow& chunk, std::int64_t windowSamples, AsrManager& worker,
                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                           const std::optional<Language>& language, std::stop_token stop) const;
};

// Turns joined chunk tokens into the recogniser's result.
ASRResult makeChunkedResult(AsrManager& manager, const std::vector<std::vector<ChunkToken>>& windows,
                            const ChunkProcessor& processor, std::chrono::steady_clock::time_point startTime);

}  // namespace brookvoice
