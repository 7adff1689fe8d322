/*
 * Holds the engine's compile-time settings and the small types that choose a model variant. A
 * language is turned into a raw string, and from that come the folder and the layer count; the
 * reverse functions give an empty optional for an unknown string instead of a default. Failures
 * travel as one exception type, whose kind fixes the wording of the message and whose text fills
 * it in.
 */
#pragma once
// The fixed numbers, language packs, precision and placement choices and the
// error type of the PocketTTS engine.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Brookvoice/Hub/ModelChoices.h"

namespace brookvoice {

namespace PocketTtsConstants {
inline constexpr std::int64_t audioSampleRate = 24000;
// At 24000 samples a second, 1920 samples last 0.08 seconds, which makes 12.5 frames a second.
inline constexpr std::int64_t samplesPerFrame = 1920;
// PocketTtsConstantsLoader checks bos_emb.bin against a literal 32, which does not follow this
// constant.
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
// The loader's size checks use a literal 1024, so a change here has to be made there as well.
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t numLsdSteps = 8;
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t maxTokensPerChunk = 50;
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr std::int64_t voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";
}  // namespace PocketTtsConstants

// A new language needs a raw value in rawValue and an entry in allLanguages.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L
};

namespace pocket_tts {
// languageFromRaw searches this list. The size is written out, so a language added to the enum but
// not here still compiles, and its raw value is then not found.
inline constexpr std::array<PocketTtsLanguage, 10> allLanguages{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L};

std::string_view rawValue(PocketTtsLanguage language);
// The case whose raw value is exactly `raw` (case-sensitive).
std::optional<PocketTtsLanguage> languageFromRaw(std::string_view raw);
// "v2.1/" + raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// 6, or 24 for the "_24l" packs.
std::int64_t transformerLayers(PocketTtsLanguage language);

std::string_view rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> placementFromRaw(std::string_view raw);
// "fp16" or "int8".
std::string_view caseName(PocketTtsPrecision precision);
}  // namespace pocket_tts

// The one error type of the engine.
class PocketTTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // The braces call the private constructor by implicit conversion; marking it explicit would
    // stop these four factories from compiling. modelNotFound("x") has the text "x" and the
    // message "Model x not found".
    static PocketTTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
    static PocketTTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
    static PocketTTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    static PocketTTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    // Points into description_, so it must not be kept longer than the error.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Private, so outside code makes errors through the factories above.
    PocketTTSError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace brookvoice
