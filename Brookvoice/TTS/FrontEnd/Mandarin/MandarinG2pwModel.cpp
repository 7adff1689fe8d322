/*
 * Picks readings for polyphonic characters by scoring catalogue labels with a model.
 * disambiguate() encodes the sentence once, then has runOne() make a prediction for each usable
 * target and compares only the scores of that character's candidates. The mutex is held for the
 * whole call, so concurrent callers wait for each other.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2pwModel.h"

#include <limits>

#include "Brookvoice/TTS/FrontEnd/ModelArrays.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;

namespace {

// A new int32 array; a count that does not fill the shape is a shape mismatch.
MLMultiArray makeInt32Array(const std::vector<std::int32_t>& values, const MLMultiArray::Shape& shape) {
    std::int64_t expected = 1;
    for (std::int64_t d : shape) expected *= d;
    // Five values for shape {1, 6} throw "expected 6 elements for shape [1, 6], got 5".
    if (expected != static_cast<std::int64_t>(values.size())) {
        std::string written = "[";
        for (std::size_t i = 0; i < shape.size(); ++i) written += (i ? ", " : "") + std::to_string(shape[i]);
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(expected) +
                                                               " elements for shape " + written + "], got " +
                                                               std::to_string(values.size()));
    }
    return model_arrays::int32Array(values, shape);
}

}  // namespace

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

// Takes a token position, not a character position; disambiguate() translates through
// tokenPositionForChar. All three token rows must have the length of inputIds, or makeInt32Array
// throws.
std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded,
                                             std::int64_t targetPosition) const {
    const std::int64_t length = static_cast<std::int64_t>(encoded.inputIds.size());
    std::map<std::string, MLMultiArray> inputs;
    inputs.emplace("input_ids", makeInt32Array(encoded.inputIds, {1, length}));
    inputs.emplace("attention_mask", makeInt32Array(encoded.attentionMask, {1, length}));
    inputs.emplace("token_type_ids", makeInt32Array(encoded.tokenTypeIds, {1, length}));
    inputs.emplace("target_position", makeInt32Array({static_cast<std::int32_t>(targetPosition)}, {1}));
    const auto output = model_->prediction(MLDictionaryFeatureProvider(inputs));
    const auto logits = output ? output->featureValue("logits") : std::nullopt;
    // A null result, a missing feature and a feature that is not an array all end in the same
    // error.
    if (!logits || !logits->multiArrayValue()) throw InferenceError::missingOutput("logits");
    return model_arrays::flattened(logits->multiArrayValue());
}

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                     const std::vector<std::int64_t>& targets) {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::string> chosen;
    if (targets.empty()) return chosen;
    const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(chars, maxLength_);
    const std::int64_t encodedCount = static_cast<std::int64_t>(encoded.tokenPositionForChar.size());
    for (std::int64_t position : targets) {
        // The map from characters to tokens may be shorter than the sentence, so both bounds are
        // checked before either list is indexed.
        if (position < 0 || position >= static_cast<std::int64_t>(chars.size()) || position >= encodedCount) continue;
        const auto candidates = catalog_.candidates(chars[static_cast<std::size_t>(position)]);
        if (!candidates || candidates->empty()) continue;
        const std::vector<float> scores =
            runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
        // If no candidate has a usable score, the first one stands. The strict comparison keeps
        // the earlier candidate on a tie: candidates 4, 9 and 12 scoring 0.2, 1.5 and 1.5 give 9.
        int best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int candidate : *candidates) {
            // Candidates are label numbers used as indices into the scores, so those outside the
            // output are passed over.
            if (candidate < 0 || candidate >= static_cast<int>(scores.size())) continue;
            if (scores[static_cast<std::size_t>(candidate)] > bestScore) {
                bestScore = scores[static_cast<std::size_t>(candidate)];
                best = candidate;
            }
        }
        // A label number without text adds no entry, and the caller then keeps its own reading.
        if (auto label = catalog_.bopomofo(best)) chosen[position] = std::move(*label);
    }
    return chosen;
}

}  // namespace brookvoice
