#pragma once
// Chooses the reading of polyphonic characters from their context with a
// character-level BERT classifier ("g2pw.mlmodelc"): one prediction over the
// whole sentence per character, the best of the character's candidates from
// the polyphone catalogue. Operations run one at a time.
//
// Model contract: inputs "input_ids", "attention_mask", "token_type_ids"
// (int32 [1, L]) and "target_position" (int32 [1]); output "logits", one
// score per catalogue label.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBertTokenizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPolyphoneCatalog.h"

namespace platform::ml {
class MLModel;
}

namespace brookvoice {

class MandarinG2pwModel {
public:
    class InferenceError : public std::exception {
    public:
        enum class Kind { missingOutput, shapeMismatch };
        // "g2pW model output '<name>' is missing"
        static InferenceError missingOutput(const std::string& name) {
            return {Kind::missingOutput, "g2pW model output '" + name + "' is missing"};
        }
        // "g2pW shape mismatch: <detail>"
        static InferenceError shapeMismatch(const std::string& detail) {
            return {Kind::shapeMismatch, "g2pW shape mismatch: " + detail};
        }
        Kind kind() const { return kind_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        InferenceError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // Character position to the chosen label (a bopomofo reading with its
    // tone mark). Positions out of range, cut off by the row length or not
    // in the catalogue are left out. Any model failure ends the call with
    // its error.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets);

    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }

private:
    std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, std::int64_t targetPosition) const;

    std::mutex mutex_;
    std::shared_ptr<platform::ml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

}  // namespace brookvoice
