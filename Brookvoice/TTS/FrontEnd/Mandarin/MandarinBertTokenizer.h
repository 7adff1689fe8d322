#pragma once
// Turns characters into the fixed-length token rows of the character-level
// BERT polyphone model, from its "vocab.txt" (one token per line, the token
// on line i has id i). Immutable; shareable.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class MandarinBertTokenizer {
public:
    static constexpr int defaultMaxLength = 512;

    class LoadError : public std::exception {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        // "BERT vocab is missing required special token '<token>'"
        static LoadError missingSpecialToken(const std::string& token) {
            return {Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'"};
        }
        // "BERT vocab at <path> is empty"
        static LoadError emptyVocab(const std::filesystem::path& file) {
            return {Kind::emptyVocab, "BERT vocab at " + file.string() + " is empty"};
        }
        Kind kind() const { return kind_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        LoadError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;        // [CLS], one per kept character, [SEP], then [PAD]s
        std::vector<std::int32_t> attentionMask;   // 1 up to [SEP], 0 for padding
        std::vector<std::int32_t> tokenTypeIds;    // all 0
        std::vector<std::int64_t> tokenPositionForChar;  // character i sits at i + 1
        bool operator==(const Encoded&) const = default;
    };

    // Needs "[CLS]", "[SEP]", "[PAD]" and "[UNK]"; throws LoadError for the
    // first one missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // Reads "vocab.txt" (LF or CR LF line ends; a final line feed makes no
    // token); read failures pass through.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // The first maxLength - 2 characters (maxLength at least 2), padded to
    // maxLength; an unknown character is [UNK].
    Encoded encode(const std::vector<std::string>& chars, int maxLength = defaultMaxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace brookvoice
