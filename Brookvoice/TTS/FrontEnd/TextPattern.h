#pragma once
// A compiled regular expression in ICU syntax over UTF-8 text, shared
// read-only by every thread. Match positions are byte offsets of the text.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

class TextPattern {
public:
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        // Element 0 is the whole match, element k capture group k; a group
        // that took no part in the match is the empty string.
        std::vector<std::string> groups;
    };
    // A match's groups to its replacement; nothing leaves the match as it is.
    using Transform = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;

    // Compiles the pattern; a pattern that does not compile is a programming
    // error and stops the process with a message naming it.
    explicit TextPattern(std::string_view pattern, bool caseInsensitive = false);
    ~TextPattern();
    TextPattern(const TextPattern&) = delete;
    TextPattern& operator=(const TextPattern&) = delete;

    // Every non-overlapping match, from the start of the text.
    std::vector<Match> findAll(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    // Each match of the text replaced by the transform's result; the matches
    // are all found on the given text before any is replaced.
    std::string replace(std::string_view text, const Transform& transform) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<Match> find(std::string_view text, bool firstOnly) const;
};

}  // namespace brookvoice
