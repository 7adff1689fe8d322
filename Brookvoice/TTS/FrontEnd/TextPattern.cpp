/*
 * Wraps an ICU regular expression so that callers deal only in UTF-8 strings and byte offsets. The
 * constructor compiles the pattern once; find then makes a new matcher for each call, which keeps
 * all matching state out of the shared object. findAll, firstMatch and replace are built on find,
 * and replace stitches the result together from the matches and the text between them.
 */
#include "Brookvoice/TTS/FrontEnd/TextPattern.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstdlib>

namespace brookvoice {

// Keeps the ICU types out of the header.
struct TextPattern::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern::TextPattern(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl_->pattern.reset(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    // The status is tested as well as the pointer, and the message goes out before the abort so
    // the failing expression can be found.
    if (U_FAILURE(status) || !impl_->pattern) {
        std::fprintf(stderr, "invalid regular expression %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                     u_errorName(status));
        std::abort();
    }
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
TextPattern::~TextPattern() = default;

std::vector<TextPattern::Match> TextPattern::find(std::string_view text, bool firstOnly) const {
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    // Wraps the caller's bytes without copying them, so text has to stay alive until the matcher
    // is done. A failure here stays in status and is caught by the test after the matcher is
    // requested.
    UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        if (input) utext_close(input);
        return matches;
    }
    // With a UTF-8 input the matcher's native positions are byte offsets.
    matcher->reset(input);
    const int32_t groupCount = matcher->groupCount();
    // A matching error ends the loop like a plain end of matches, so what was found up to then is
    // still returned.
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.begin = static_cast<std::size_t>(matcher->start64(status));
        match.end = static_cast<std::size_t>(matcher->end64(status));
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            const int64_t start = matcher->start64(g, status);
            const int64_t end = matcher->end64(g, status);
            // ICU reports -1 for a group that took no part. An empty string is stored in its place
            // so later groups keep their index, and status is cleared so the search can go on.
            if (U_FAILURE(status) || start < 0 || end < start) {
                match.groups.emplace_back();
                status = U_ZERO_ERROR;
                continue;
            }
            match.groups.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
        matches.push_back(std::move(match));
        if (firstOnly) break;
    }
    // The matcher still refers to input, so it is destroyed before the input is closed.
    matcher.reset();
    utext_close(input);
    return matches;
}

std::vector<TextPattern::Match> TextPattern::findAll(std::string_view text) const { return find(text, false); }

std::optional<TextPattern::Match> TextPattern::firstMatch(std::string_view text) const {
    auto matches = find(text, true);
    if (matches.empty()) return std::nullopt;
    return std::move(matches.front());
}

std::string TextPattern::replace(std::string_view text, const Transform& transform) const {
    const std::vector<Match> matches = findAll(text);
    if (matches.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16 * matches.size());
    // End of the last piece copied. For "a1b22" and runs of digits, the loop copies "a", a
    // replacement, "b" and a replacement, moving position to 2 and then 5; the tail is empty.
    std::size_t position = 0;
    // Matches never overlap, so building left to right gives the same text as
    // replacing them from the last to the first.
    for (const Match& match : matches) {
        out.append(text.substr(position, match.begin - position));
        if (auto replacement = transform(match.groups))
            out += *replacement;
        else
            out.append(text.substr(match.begin, match.end - match.begin));
        position = match.end;
    }
    out.append(text.substr(position));
    return out;
}

}  // namespace brookvoice
