#pragma once
// A word-level bigram language model read from an ARPA back-off file: log10
// values become natural logarithms, records of order three and above are
// dropped, damaged lines are skipped with a warning. A record's fields are
// separated by any run of blanks, spaces or tabs, as the tools that write
// and read the format take them: "-0.7\tthe cat\t-0.3", "-0.7 the cat -0.3"
// and "-0.7\tthe\tcat\t-0.3" are the same record. A file that yields no
// unigram and no bigram is refused rather than read as an empty model.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brookvoice {

class ARPAError : public std::runtime_error {
public:
    enum class Kind { cannotOpen, noNGrams };
    static ARPAError cannotOpen(const std::string& path) {
        return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path, path);
    }
    static ARPAError noNGrams(const std::string& path) {
        return ARPAError(Kind::noNGrams, "No unigrams or bigrams in ARPA file: " + path, path);
    }
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    ARPAError(Kind kind, const std::string& description, std::string path)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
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

    // Throws ARPAError::cannotOpen, or ARPAError::noNGrams when not one
    // unigram or bigram record could be read; other bad content is skipped.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // ln P(word | prev): the bigram when known, else prev's back-off weight
    // plus the word's unigram (or `unkLogProb`).
    float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

}  // namespace brookvoice
