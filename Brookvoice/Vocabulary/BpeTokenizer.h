#pragma once
// A byte-pair-encoding tokenizer over the BPE section of a "tokenizer.json"
// file in the common tokenizer layout: text is lower-cased, normalised to
// form KC, spaces become the word marker U+2581, and the characters are
// merged by the file's merge list.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brookvoice {

class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& location) {
            return {Kind::fileNotFound, "tokenizer.json not found at " + location.string()};
        }
        static Error invalidJSON(const std::string& message) { return {Kind::invalidJSON, "Invalid JSON: " + message}; }
        static Error missingField(const std::string& field) {
            return {Kind::missingField, "Missing required field: " + field};
        }
        static Error unsupportedTokenizerType(const std::string& type) {
            return {Kind::unsupportedTokenizerType,
                    "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
        }
        Kind kind() const { return kind_; }

    private:
        Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    // Reads "tokenizer.json" of the folder. Throws Error; a read or JSON
    // parse error passes through unchanged.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);
    // The same from the file's text.
    static std::shared_ptr<const BpeTokenizer> parse(const std::string& text);

    // One id per final piece; `addSpecialTokens` has no effect.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = false) const;
    // The final pieces themselves.
    std::vector<std::string> pieces(std::string_view text, bool prependWordBoundary = false) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    BpeTokenizer() = default;
    std::int64_t idFor(const std::string& piece) const;
    static std::string pairKey(const std::string& left, const std::string& right);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // Pair to the position of its first occurrence in `merges_`.
    std::unordered_map<std::string, std::size_t> ranks_;
};

}  // namespace brookvoice
