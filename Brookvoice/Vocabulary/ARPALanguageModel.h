#pragma once
// A word-level bigram language model read from an ARPA back-off file: log10
// values become natural logarithms, records of order three and above are
// dropped, damaged lines are skipped with a warning. A bigram's two words may
// share one field, separated by spaces, or stand in two tab-separated fields.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brookvoice {

class ARPAError : public std::runtime_error {
public:
    enum class Kind { cannotOpen };
    static ARPAError cannotOpen(const std::string& path) { return ARPAError("Cannot open ARPA file: " + path, path); }
    Kind kind() const { return Kind::cannotOpen; }
    const std::string& path() const { return path_; }

private:
    ARPAError(const std::string& description, std::string path)
        : std::runtime_error(description), path_(std::move(path)) {}
    std::string path_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    // ln 10 as a float.
    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Throws ARPAError::cannotOpen; never fails for bad content.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // ln P(word | prev): the bigram when known, else prev's back-off weight
    // plus the word's unigram (or `unkLogProb`).
    float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

}  // namespace brookvoice
