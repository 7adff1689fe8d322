#pragma once
// Fixed values of the Cohere speech-to-text model: audio window, model
// sizes, front-end settings, special decoder tokens and the fourteen
// recognition languages with the decoder prompt each one selects.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice::CohereAsrConfig {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr std::int64_t maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr std::int64_t vocabSize = 16384;
inline constexpr std::int64_t encoderHiddenSize = 1280;
inline constexpr std::int64_t decoderHiddenSize = 1024;
inline constexpr std::int64_t numEncoderLayers = 48;
inline constexpr std::int64_t numDecoderLayers = 8;
inline constexpr std::int64_t numDecoderHeads = 8;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t maxSeqLen = 108;
inline constexpr std::int64_t numMelBins = 128;

namespace MelSpec {
inline constexpr std::int64_t nFFT = 512;
inline constexpr std::int64_t hopLength = 160;
inline constexpr std::int64_t nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int32_t unkToken = 0;
inline constexpr std::int32_t noSpeechToken = 1;
inline constexpr std::int32_t padToken = 2;
inline constexpr std::int32_t eosToken = 3;
inline constexpr std::int32_t startToken = 4;
inline constexpr std::int32_t pnc = 5;
inline constexpr std::int32_t startOfContext = 7;
inline constexpr std::int32_t noitn = 9;
inline constexpr std::int32_t notimestamp = 11;
inline constexpr std::int32_t nodiarize = 13;
inline constexpr std::int32_t emoUndefined = 16;
inline constexpr std::int32_t wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean
};

// Every language, in declaration order.
const std::array<Language, 14>& allLanguages();
// The two-letter code ("en", "fr", ...).
std::string_view rawValue(Language language);
// An exact, case-sensitive match of a code; nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view text);
std::string_view englishName(Language language);
// The decoder token that names the language.
std::int32_t tokenId(Language language);
// The ten-token decoder prompt: word boundary, start of context, start,
// undefined emotion, the language twice, then the punctuation, no-ITN,
// no-timestamp and no-diarisation flags.
std::array<std::int32_t, 10> promptSequence(Language language);

}  // namespace brookvoice::CohereAsrConfig
