/*
 * Gives the engine's code one shared set of limits, file names, enums and result types. The two
 * enums are plain values, and the static-only structs KokoroAneVariants and KokoroAneStages
 * translate them to and from text and to assets. Each synthesis pass returns a
 * KokoroAneSynthesisResult holding its audio, counts and timings, and the manager adds these
 * together when a text needs several passes.
 */
#pragma once
// The Kokoro engine's fixed numbers and asset names, its language variants,
// its seven model stages, the per-stage timings and the synthesis result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Hub/Repo.h"

namespace brookvoice {

struct KokoroAneConstants {
    static constexpr int sampleRate = 24000;
    // The start and end ids are both 0, so the value alone does not tell which end of a sequence
    // it marks; only the position does.
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // The manager splits longer phoneme strings with this limit. It leaves room for the two
    // boundary ids: 510 + 2 = 512, which is maxInputTokens, so change the two together.
    static constexpr int maxPhonemeLength = 510;
    static constexpr int maxInputTokens = 512;
    static constexpr int voicePackRows = 510;
    static constexpr int voicePackCols = 256;
    static constexpr int maxAcousticFrames = 2000;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr const char* defaultVoice = "af_heart";
    static constexpr const char* defaultVoiceMandarin = "zf_001";
    static constexpr const char* defaultVoiceJapanese = "jf_alpha";

    static constexpr const char* g2pSubdir = "g2p";
    static constexpr const char* g2pRemoteRepo = "Ostrelind/kokoro-82m-coreml";
    // The remote folder differs from the local g2pSubdir, so a path for one side cannot be reused
    // for the other.
    static constexpr const char* g2pRemoteSubdir = "ANE-zh/assets";
    static constexpr const char* g2pPinyinSingleFile = "pinyin_single.bin";
    // File constants come in pairs, a local name and a Remote one. The text is equal in each pair,
    // but the separate constants let either side be renamed alone. The g2pwModelBundle constant
    // has no such twin.
    static constexpr const char* g2pPinyinSingleRemoteFile = "pinyin_single.bin";
    static constexpr const char* g2pPinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr const char* g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
    static constexpr const char* jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr const char* jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
    static constexpr const char* jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr const char* jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
    static constexpr const char* jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr const char* jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
    static constexpr const char* g2pwSubdir = "g2pw";
    static constexpr const char* g2pwRemoteSubdir = "ANE-zh/g2pw";
    static constexpr const char* g2pwModelBundle = "g2pw.mlmodelc";
    static constexpr const char* g2pwVocabFile = "vocab.txt";
    static constexpr const char* g2pwVocabRemoteFile = "vocab.txt";
    static constexpr const char* g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr const char* g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
};

enum class KokoroAneVariant { english, mandarin, japanese };

struct KokoroAneVariants {
    static const std::vector<KokoroAneVariant>& allCases();
    // "english", "mandarin", "japanese".
    static std::string_view rawValue(KokoroAneVariant variant);
    // Exact and case-sensitive.
    static std::optional<KokoroAneVariant> fromRawValue(std::string_view rawValue);
    static Repo repo(KokoroAneVariant variant);
    // Whether the voice files sit in a "voices/" folder of the repository.
    static bool useVoicesSubdir(KokoroAneVariant variant);
    // The manager uses this voice when its constructor is given none.
    static std::string defaultVoice(KokoroAneVariant variant);
};

// Declared in running order, which KokoroAneStages::allCases repeats by hand; keep the two in
// step.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

struct KokoroAneStages {
    // In the order the stages run.
    static const std::vector<KokoroAneStage>& allCases();
    static std::string_view rawValue(KokoroAneStage stage);
    static std::optional<KokoroAneStage> fromRawValue(std::string_view rawValue);
    // The compiled model folder, for example "KokoroAlbert.mlmodelc".
    static std::string_view bundleName(KokoroAneStage stage);
};

// Milliseconds spent in each stage.
struct KokoroAneStageTimings {
    // The fields start at zero so that a fresh object can serve as the running total for several
    // passes.
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    // Names each field by hand, so a new stage must be added here too or its time drops out of the
    // total.
    double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
    double& operator[](KokoroAneStage stage);
    bool operator==(const KokoroAneStageTimings&) const = default;
};

struct KokoroAneSynthesisResult {
    // With several passes, the manager appends each pass's samples here in text order.
    std::vector<float> samples;
    int sampleRate = KokoroAneConstants::sampleRate;
    // Token ids synthesized, boundary ids included, summed over passes.
    int encoderTokens = 0;
    // Acoustic frames (summed integer durations), summed over passes.
    int acousticFrames = 0;
    KokoroAneStageTimings timings;

    // Playing time of the audio, not the time spent computing it: 36000 samples at 24000 per
    // second give 1.5 seconds. A rate of zero or less gives 0 instead of a division by zero.
    double durationSeconds() const {
        return sampleRate > 0 ? double(samples.size()) / double(sampleRate) : 0.0;
    }
};

}  // namespace brookvoice
