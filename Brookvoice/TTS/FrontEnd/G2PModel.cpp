/*
 * Turns a single word into phonemes with an encoder and a decoder model that are loaded from disk
 * on first use and then kept. The word's characters become ids framed by a start and an end id,
 * and the encoder runs once over them. The decoder then runs step by step, taking the best-scoring
 * token each time, until it gives the end id or reaches the token limit. The ids collected on the
 * way are finally looked up as phoneme strings. One mutex covers loading and prediction.
 */
#include "Brookvoice/TTS/FrontEnd/G2PModel.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/StringUtils.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/TTS/FrontEnd/IntegerText.h"
#include "Brookvoice/TTS/FrontEnd/ModelArrays.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

G2PModelError G2PModelError::vocabLoadFailed(std::string detail) {
    // Composed first, because `detail` is moved from in the return below.
    std::string description = "Failed to load G2P g2p_vocab.json: " + detail;
    return {Kind::vocabLoadFailed, std::move(detail), std::move(description)};
}
G2PModelError G2PModelError::modelLoadFailed(std::string detail) {
    std::string description = "Failed to load G2P CoreML model: " + detail;
    return {Kind::modelLoadFailed, std::move(detail), std::move(description)};
}
G2PModelError G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, {}, "G2P encoder prediction failed."};
}
G2PModelError G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, {}, "G2P decoder prediction failed."};
}

namespace {

constexpr const char* vocabFile = "g2p_vocab.json";

// A JSON number that is a whole number, as a 64-bit integer.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX has no signed 64-bit counterpart, so it is refused
        // before the conversion.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Accepts 3.0 but not 3.5. The bounds lie just inside the 64-bit range, which ends near
        // 9.22e18, since converting a double beyond that range is undefined behaviour.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool fitsInt32(std::int64_t id) {
    return id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// The instance is built on the first call, exactly once even if several threads arrive together;
// the models are not loaded until they are needed.
G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() : logger_(std::string(AppLogger::speechSynthesisSubsystem), "G2PModel") {}
G2PModel::~G2PModel() = default;

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    load();
}

void G2PModel::ensureModelsAvailable() { loadIfNeeded(); }

// Expects the caller to hold `mutex_`, as `loadIfNeeded` and `phonemize` do. The vocabulary is
// stored before the models are loaded, so a failure on a model leaves the vocabulary set; the next
// call still finds a model absent and starts over from the vocabulary file.
void G2PModel::load() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const std::filesystem::path vocabPath = folder / vocabFile;
    if (!platform::entryExists(vocabPath))
        throw G2PModelError::vocabLoadFailed(std::string(vocabFile) + " not found at " + vocabPath.string());

    const std::string text = tts_files::readWholeFile(vocabPath);
    const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    // Nesting that deep would exhaust the stack while the value is handled.
    if (platform::nestedDeeperThan(text)) throw invalid();
    const nlohmann::json root = nlohmann::json::parse(text);
    if (!root.is_object() || root.empty()) throw invalid();
    const auto graphemes = root.find("grapheme_to_id");
    const auto phonemes = root.find("id_to_phoneme");
    if (graphemes == root.end() || !graphemes->is_object() || phonemes == root.end() || !phonemes->is_object())
        throw invalid();

    std::unordered_map<std::string, std::int32_t> graphemeToId;
    for (const auto& [key, value] : graphemes->items()) {
        const auto id = wholeNumber(value);
        if (!id) throw invalid();
        // Ids are fed to the models as 32-bit integers.
        if (!fitsInt32(*id)) throw G2PModelError::vocabLoadFailed("token id " + std::to_string(*id) + " does not fit 32 bits");
        const auto characters = StringUtils::characters(key);
        // `encode` looks up one character at a time, so keys of any other length are left out,
        // though their ids must still be valid.
        if (characters.size() == 1) graphemeToId[characters[0]] = static_cast<std::int32_t>(*id);
    }
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        if (!value.is_string()) throw invalid();
        // A key that is not an integer is skipped, whereas a value that is not a string rejects
        // the whole vocabulary.
        if (const auto id = parseInteger(key)) idToPhoneme[*id] = value.get<std::string>();
    }
    // Begins with the current ids, so a member that is absent or not a whole number keeps the
    // value already held. A whole number outside 32 bits throws instead.
    std::int64_t special[3] = {bosTokenId_, eosTokenId_, unkTokenId_};
    const char* specialKeys[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int i = 0; i < 3; ++i) {
        const auto member = root.find(specialKeys[i]);
        if (member == root.end()) continue;
        if (const auto id = wholeNumber(*member)) {
            if (!fitsInt32(*id))
                throw G2PModelError::vocabLoadFailed("token id " + std::to_string(*id) + " does not fit 32 bits");
            special[i] = *id;
        }
    }
    // Counted before the maps are moved away, for the log line below.
    const std::size_t graphemeCount = graphemeToId.size(), phonemeCount = idToPhoneme.size();
    // Members change only from here on, once the whole vocabulary has been accepted; a rejected
    // file leaves them as they were.
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    bosTokenId_ = special[0];
    eosTokenId_ = special[1];
    unkTokenId_ = special[2];
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeCount) + " graphemes, " + std::to_string(phonemeCount) +
                 " phonemes)");

    const std::filesystem::path encoderPath = folder / ModelNames::G2P::encoderFile;
    const std::filesystem::path decoderPath = folder / ModelNames::G2P::decoderFile;
    if (!platform::entryExists(encoderPath))
        throw G2PModelError::modelLoadFailed(std::string(ModelNames::G2P::encoderFile) + " not found at " +
                                             encoderPath.string());
    if (!platform::entryExists(decoderPath))
        throw G2PModelError::modelLoadFailed(std::string(ModelNames::G2P::decoderFile) + " not found at " +
                                             decoderPath.string());
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = MLModel::load(encoderPath, configuration);
    decoder_ = MLModel::load(decoderPath, configuration);
    logger_.info("Loaded G2P CoreML models");
}

// Gives one id per character plus the two framing ids, so a word of 3 characters yields 5. A
// character outside the vocabulary becomes the unknown id and still holds its place. The
// vocabulary must be loaded, as the map is dereferenced unchecked.
std::vector<std::int32_t> G2PModel::encode(std::string_view word) const {
    std::vector<std::int32_t> ids;
    ids.push_back(static_cast<std::int32_t>(bosTokenId_));
    for (const std::string& character : StringUtils::characters(word)) {
        const auto found = graphemeToId_->find(character);
        ids.push_back(found != graphemeToId_->end() ? found->second : static_cast<std::int32_t>(unkTokenId_));
    }
    ids.push_back(static_cast<std::int32_t>(eosTokenId_));
    return ids;
}

// Holds the lock from loading to the last decoder step, so concurrent calls take turns. The result
// is absent when no token maps to a phoneme, or when loading fails while `CI` is set in the
// environment; other loading failures are rethrown, and prediction failures throw the encoder or
// decoder error.
std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        load();
    } catch (...) {
        if (platform::Environment::get("CI")) {
            logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
            return std::nullopt;
        }
        throw;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    const std::vector<std::int32_t> inputIds = encode(word);
    MLMultiArray hidden;
    try {
        MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"input_ids", model_arrays::int32Array(inputIds, {1, static_cast<std::int64_t>(inputIds.size())})}});
        const auto output = encoder_->prediction(input);
        const auto value = output ? output->featureValue("encoder_hidden_states") : std::nullopt;
        if (!value || !value->multiArrayValue()) throw G2PModelError::encoderPredictionFailed();
        hidden = value->multiArrayValue();
    } catch (...) {
        // Replaces whatever was raised in the block, the model's own exceptions included, so
        // callers meet a single kind of error for this stage.
        throw G2PModelError::encoderPredictionFailed();
    }

    std::vector<std::int64_t> sequence = {bosTokenId_};
    // The start token is not counted, so up to `maxDecodeTokens` tokens are generated after it.
    while (static_cast<int>(sequence.size()) - 1 < maxDecodeTokens) {
        const std::int64_t n = static_cast<std::int64_t>(sequence.size());
        std::optional<std::int64_t> chosen;
        try {
            // Each step feeds the whole sequence again, with the same encoder output, so the
            // inputs grow by one token per step.
            std::vector<std::int32_t> ids(sequence.begin(), sequence.end()), positions(sequence.size());
            // Positions count from 2: a sequence of three tokens gets 2, 3, 4.
            for (std::int64_t i = 0; i < n; ++i) positions[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i + 2);
            MLMultiArray mask({1, n, n}, MLMultiArrayDataType::float32);
            float* maskData = static_cast<float*>(mask.dataPointer());
            // Row i stands for the token attending and column j for the one attended to. The large
            // negative number above the diagonal hides later tokens: for n = 3 it goes to (0,1),
            // (0,2) and (1,2).
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = i + 1; j < n; ++j) maskData[i * n + j] = -10000.0f;
            MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"decoder_input_ids", model_arrays::int32Array(ids, {1, n})},
                                               {"encoder_hidden_states", hidden},
                                               {"position_ids", model_arrays::int32Array(positions, {1, n})},
                                               {"causal_mask", mask}});
            const auto output = decoder_->prediction(input);
            const auto logits = output ? output->featureValue("logits") : std::nullopt;
            // The last row scores the token that follows the sequence so far; the earlier rows
            // concern tokens already chosen.
            if (logits) chosen = model_arrays::argmaxAtRow(logits->multiArrayValue(), n - 1);
        } catch (...) {
            throw G2PModelError::decoderPredictionFailed();
        }
        // A missing output, or one that is not a [1, n, V] score array.
        if (!chosen) throw G2PModelError::decoderPredictionFailed();
        // Leaves before the push, so the end id never joins the sequence.
        if (*chosen == eosTokenId_) break;
        sequence.push_back(*chosen);
    }

    std::vector<std::string> phonemes;
    for (std::int64_t id : sequence) {
        // Drops the start token that opens the sequence, id 0 and any unknown or end id. An id
        // without a phoneme entry is passed over below, so the result can be shorter than the
        // sequence.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        const auto found = idToPhoneme_->find(id);
        if (found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace brookvoice
