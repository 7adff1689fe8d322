/*
 * Turns a word into phoneme characters with an encoder and decoder pair that works on bytes. A
 * language-tagged prompt is encoded once, then the decoder runs repeatedly over its own growing
 * output, taking the best-scoring token each time until it emits the end token or reaches the step
 * limit. One mutex guards both loading and prediction, so a call holds it from the load check
 * through the last decoding step. A fixed table ties each language to its model code and voice
 * prefixes.
 */
#include "Brookvoice/TTS/FrontEnd/MultilingualG2PModel.h"

#include <array>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/TTS/FrontEnd/ModelArrays.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/env/Environment.h"
#include "platform/fs/Existence.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;

namespace {

struct LanguageRow {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::array<std::string_view, 2> voicePrefixes;
};

// Rows must stay in the order of the enum's declaration, because charsiuCode uses the enum value
// as an index. A new language needs its row at the same position, and the array size has to grow
// with it.
constexpr std::array<LanguageRow, 9> languageRows = {{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", {"af", "am"}},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", {"bf", "bm"}},
    {MultilingualG2PLanguage::spanish, "spa", {"ef", "em"}},
    {MultilingualG2PLanguage::french, "fra", {"ff", "fm"}},
    {MultilingualG2PLanguage::hindi, "hin", {"hf", "hm"}},
    {MultilingualG2PLanguage::italian, "ita", {"if", "im"}},
    {MultilingualG2PLanguage::japanese, "jpn", {"jf", "jm"}},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", {"pf", "pm"}},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", {"zf", "zm"}},
}};

}  // namespace

const std::vector<MultilingualG2PLanguage>& MultilingualG2PLanguages::allCases() {
    static const std::vector<MultilingualG2PLanguage> cases = [] {
        std::vector<MultilingualG2PLanguage> out;
        for (const auto& row : languageRows) out.push_back(row.language);
        return out;
    }();
    return cases;
}

std::string_view MultilingualG2PLanguages::charsiuCode(MultilingualG2PLanguage language) {
    return languageRows[static_cast<std::size_t>(language)].code;
}

std::string MultilingualG2PLanguages::prefix(MultilingualG2PLanguage language) {
    return "<" + std::string(charsiuCode(language)) + ">: ";
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguages::fromRawValue(std::string_view rawValue) {
    for (const auto& row : languageRows)
        if (row.code == rawValue) return row.language;
    return std::nullopt;
}

// Works on whole characters rather than bytes, so a letter carrying a combining mark does not
// match a plain prefix. A name shorter than two characters gives nothing.
std::optional<MultilingualG2PLanguage> MultilingualG2PLanguages::fromKokoroVoice(std::string_view voice) {
    const auto characters = text::clusters(voice);
    if (characters.size() < 2) return std::nullopt;
    const std::string first = std::string(characters[0]) + std::string(characters[1]);
    for (const auto& row : languageRows)
        for (std::string_view p : row.voicePrefixes)
            if (p == first) return row.language;
    return std::nullopt;
}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    // The message is built before detail is moved into the error; the reverse order would read a
    // moved-from string.
    std::string description = "Failed to load multilingual G2P CoreML model: " + detail;
    return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, {}, "Multilingual G2P encoder prediction failed."};
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, {}, "Multilingual G2P decoder prediction failed."};
}

// The function-local static is constructed on the first call, and the language makes that safe
// when threads race. Construction loads no model.
MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel()
    : logger_(std::string(AppLogger::speechSynthesisSubsystem), "MultilingualG2PModel") {}
MultilingualG2PModel::~MultilingualG2PModel() = default;

// Takes the lock that loadIfNeeded expects. The mutex is not recursive, so phonemize, which
// already holds it, calls loadIfNeeded directly instead of this method.
void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

void MultilingualG2PModel::loadIfNeeded() {
    // Both pointers must be set to skip loading. If the decoder load throws after the encoder has
    // loaded, the next call loads both again.
    if (encoder_ && decoder_) return;
    const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const std::filesystem::path encoderPath = folder / ModelNames::MultilingualG2P::encoderFile;
    const std::filesystem::path decoderPath = folder / ModelNames::MultilingualG2P::decoderFile;
    // Both files are checked before either model loads, so a missing decoder is reported without
    // first loading the encoder.
    if (!platform::entryExists(encoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(ModelNames::MultilingualG2P::encoderFile) +
                                                    " not found at " + encoderPath.string());
    if (!platform::entryExists(decoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(ModelNames::MultilingualG2P::decoderFile) +
                                                    " not found at " + decoderPath.string());
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = MLModel::load(encoderPath, configuration);
    decoder_ = MLModel::load(decoderPath, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                         MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Only the presence of the variable matters, not its value. Prediction failures further
        // down are thrown even when it is set.
        if (platform::Environment::get("CI")) {
            logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
            return std::nullopt;
        }
        throw;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    // For "hi" in American English the prompt is "<eng-us>: hi", 12 bytes, so n is 12 and the
    // first id is 60 + 3 = 63 for "<".
    const std::string prompt = MultilingualG2PLanguages::prefix(language) + std::string(word);
    std::vector<std::int32_t> inputIds;
    inputIds.reserve(prompt.size());
    // Reading bytes as unsigned keeps non-ASCII text in range: byte 0xC3 becomes 195 + 3 = 198,
    // where a signed char would give a negative id.
    for (unsigned char byte : prompt) inputIds.push_back(static_cast<std::int32_t>(byte) + byteOffset);
    const std::int64_t n = static_cast<std::int64_t>(inputIds.size());
    // Every position holds a real byte, so the mask is all ones. The decoder steps reuse it
    // because it describes the encoder's input.
    const MLMultiArray mask = model_arrays::int32Array(std::vector<std::int32_t>(inputIds.size(), 1), {1, n});

    MLMultiArray hidden;
    try {
        const auto output = encoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
            {"input_ids", model_arrays::int32Array(inputIds, {1, n})}, {"attention_mask", mask}}));
        const auto value = output ? output->featureValue("last_hidden_state") : std::nullopt;
        if (value) hidden = value->multiArrayValue();
    } catch (...) {
        // Whatever was thrown inside the prediction is replaced by this one kind, so callers see a
        // single error for encoder trouble. Missing or empty output gets the same error below.
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> decoded;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        // The whole prefix is fed again at each step, with the pad token in the start position.
        // After k decoded tokens the input length t is k + 1, and row t - 1 scores the token to
        // come; the first step therefore reads row 0.
        std::vector<std::int32_t> decoderInput = {padTokenId};
        decoderInput.insert(decoderInput.end(), decoded.begin(), decoded.end());
        const std::int64_t t = static_cast<std::int64_t>(decoderInput.size());
        std::optional<std::int64_t> best;
        try {
            const auto output = decoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
                {"decoder_input_ids", model_arrays::int32Array(decoderInput, {1, t})},
                {"encoder_hidden_states", hidden},
                {"encoder_attention_mask", mask}}));
            const auto logits = output ? output->featureValue("logits") : std::nullopt;
            if (logits) best = model_arrays::argmaxAtRow(logits->multiArrayValue(), t - 1);
        } catch (...) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        if (!best) throw MultilingualG2PError::decoderPredictionFailed();
        // The end token stops the loop without being stored. Running out of steps is not an error:
        // the tokens gathered so far are used.
        if (*best == eosTokenId) break;
        decoded.push_back(static_cast<std::int32_t>(*best));
    }

    std::string bytes;
    // Only ids 3 to 258 stand for bytes, so id 100 becomes byte 97, "a". Ids outside that range
    // are dropped silently.
    for (std::int32_t id : decoded)
        if (id >= byteOffset && id <= 255 + byteOffset) bytes += static_cast<char>(id - byteOffset);
    // One invalid sequence rejects the whole result, which includes output cut off inside a
    // multi-byte character by the step limit.
    if (bytes.empty() || !text::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> phonemes;
    // Splitting by character keeps a combining mark together with its base letter. Text made up of
    // blanks alone gives an empty list, not a missing value.
    for (std::string_view character : text::clusters(bytes))
        if (!text::trimBlanks(character).empty()) phonemes.emplace_back(character);
    return phonemes;
}

}  // namespace brookvoice
