#pragma once
// The multilingual clip recogniser: a preprocessor turns the waveform into
// 560-value feature frames, an encoder padded to one of five fixed lengths
// gives CTC logits, greedy decoding and the vocabulary give the text, and
// the model's bracketed tags ("<|...|>") are removed.
//
// A manager keeps no state between transcriptions; each call holds its lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Vocabulary/CtcDecoding.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

namespace SenseVoiceConfig {
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t buckets[] = {128, 256, 512, 1024, 1800};
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t maxFrames = 1800;
// The first bucket that holds `frames`, else 1800.
std::int64_t pickBucket(std::int64_t frames);
}  // namespace SenseVoiceConfig

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

namespace SenseVoiceEncoderPrecisions {
const char* rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> fromRawValue(const std::string& text);
// "SenseVoiceSmall", "SenseVoiceSmall_int8" or "SenseVoiceSmall_fp32".
std::string encoderBaseName(SenseVoiceEncoderPrecision precision);
}  // namespace SenseVoiceEncoderPrecisions

struct SenseVoiceModels {
    std::shared_ptr<InferenceModel> preprocessor;
    std::shared_ptr<InferenceModel> encoder;
    CtcVocabulary vocabulary;

    // "Brookvoice/Models" in the user's data folder.
    static std::filesystem::path modelsRootDirectory();
    // The model folder ("sensevoice-small" under the root), downloaded from
    // the hub when a file is missing (or always, with `force`, after deleting
    // it). Throws the hub's errors.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          ProgressHandler progressHandler = {});
    // Loads the preprocessor, the precision's encoder (a compiled folder, or
    // a package compiled on the spot) and "vocab.json". Throws ASRError,
    // MLError and file errors.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progressHandler = {});
    // The compiled preprocessor and encoder and the vocabulary are all there.
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // The vocabulary reader shared with the Paraformer folder: an array of
    // texts (id = index) or an object of decimal ids to texts. Throws
    // std::filesystem::filesystem_error when the file cannot be read and
    // ASRError "Failed to parse vocab.json (expected array or dict)".
    static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language = SenseVoiceConfig::defaultLanguage,
                      std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm);

    // Downloads when needed, loads, and makes a manager with the default
    // language and text normalisation.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   ProgressHandler progressHandler = {});

    // Reads and converts an audio file to 16 kHz mono, then transcribes it.
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples to text. Throws ASRError and the models' errors.
    std::string transcribe(std::span<const float> audio);

    // Greedy CTC over [1, frames, classes] logits (the first `validFrames`),
    // the vocabulary's text, tags removed and spaces trimmed.
    static std::string decode(const platform::ml::MLMultiArray& logits, std::int64_t validFrames,
                              const CtcVocabulary& vocabulary);
    // Every "<|...|>" (no "|" inside) removed, then horizontal space trimmed.
    static std::string removeTags(const std::string& text);

private:
    platform::ml::MLMultiArray runPreprocessor(std::span<const float> audio) const;
    std::pair<platform::ml::MLMultiArray, std::int64_t> runEncoder(const platform::ml::MLMultiArray& features) const;

    std::mutex mutex_;
    SenseVoiceModels models_;
    std::int32_t language_, textNorm_;
};

}  // namespace brookvoice
