// Searching a text as its folded form, with and without folding it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribwell/core/Companion/FoldedText.h"

namespace {
using namespace scribwell::folding;

// What folding the whole text and looking for the folded needle answers.
bool foldedAnswer(const std::string& text, const std::string& needle) {
    return contains(folded(text), folded(needle));
}

TEST(FoldedText, SearchingTheRawBytesAnswersAsFoldingEverythingDoes) {
    struct Case {
        std::string text, needle;
        bool found;
    };
    const std::vector<Case> cases = {
        {"We SHIP the Release", "release", true},
        {"We SHIP the Release", "ship the r", true},
        {"Été à Paris", "ete a paris", true},      // diacritics fold into ASCII
        {"ca\u0301fe", "cafe", true},              // a lone mark folds to nothing, joining its neighbours
        {"cafe\u0301", "café", true},
        {"Straße", "STRASSE", true},               // one letter folds to two
        {"STRASSE", "straße", true},
        {"Stra\u1E9Ee", "strasse", true},          // capital sharp s
        {"\uFB01nance", "finance", true},          // a ligature folds to its letters
        {"finance", "\uFB01nance", true},
        {"\u212Aelvin", "kelvin", true},           // the Kelvin sign is a K
        {"\u0130stanbul", "istanbul", true},       // dotted capital I
        {"Ёлка и ЙОД", "йод", true},               // other scripts keep to themselves
        {"Ёлка и ЙОД", "елка", true},
        {"Привет, TEAM", "team", true},
        {"ПриветTEAM", "ветte", true},
        {"Привет team", "привет", true},
        {"Привет team", "privet", false},
        {"ΟΔΟΣ", "οδος", true},
        {"elka", "ёлка", false},                   // a plain text never holds a folded non-ASCII piece
        {"ete", "été", true},
        {"\uFF21\uFF22\uFF23", "abc", false},      // full-width letters stay full-width
        {"plan\nning", "planning", false},         // nothing matches across a line end
        {"PLAN\r\nNING", "plan\r\nning", true},
        {"plan\u2028ning", "planning", false},
        {"@[`{", "`", true},                       // the neighbours of the letters keep their case
        {"@", "`", false},
        {"[Z]", "{z}", false},
        {"[Z]", "[z]", true},
        {"bad\xC3(byte", "(byte", true},           // broken UTF-8
        {"x\xFFY", "x\uFFFDy", true},
        {"abc\xD0", "abc", true},
        {"\xE2\x80", "\uFFFD", true},
        {"no match at all", "zeppelin", false},
    };
    // Padding moves the text across the sixteen-byte blocks the raw search
    // reads, with multi-byte characters cut at every block edge.
    const std::string paddings[] = {"", ".", "..", "...", "ж", ".ж", "ж.ж", "жжжжжжж", "ééé"};
    std::string scratch;
    for (const auto& one : cases) {
        EXPECT_EQ(foldedAnswer(one.text, one.needle), one.found) << one.text << " / " << one.needle;
        for (const auto& pad : paddings)
            for (size_t repeat = 0; repeat < 18; ++repeat) {
                std::string before, after;
                for (size_t r = 0; r < repeat; ++r) before += pad;
                for (size_t r = 0; r < repeat % 5; ++r) after += pad;
                const std::string text = before + one.text + after;
                // One search per text, asked for every needle in turn: the
                // first piece that needs the folded text folds it for the rest.
                FoldedSearch search(text, scratch);
                for (const auto& other : cases)
                    ASSERT_EQ(search.contains(folded(other.needle)), foldedAnswer(text, other.needle))
                        << "text " << text << ", needle " << other.needle;
            }
    }
}

TEST(FoldedText, RawSearchFindsAPieceAtEveryPlaceAndLength) {
    // Long enough for the 32-byte and 16-byte scans and the byte-by-byte end.
    const std::string piece = "abcdefghijklmnopqrstuvwxyz0123456789@[`{";
    const size_t size = 90;
    for (size_t length = 1; length <= piece.size(); ++length)
        for (size_t at = 0; at + length <= size; ++at) {
            std::string text(size, '-');
            for (size_t k = 0; k < length; ++k)
                text[at + k] = k % 2 && piece[k] >= 'a' && piece[k] <= 'z' ? char(piece[k] - 32) : piece[k];
            const std::string wanted = piece.substr(0, length);
            ASSERT_TRUE(containsIgnoringAsciiCase(text, wanted)) << text;
            // Not with its last byte changed, nor in the text cut before its last byte.
            std::string almost = wanted;
            almost.back() = '!';
            ASSERT_FALSE(containsIgnoringAsciiCase(text, almost)) << text;
            ASSERT_FALSE(containsIgnoringAsciiCase(text.substr(0, at + length - 1), wanted)) << text;
        }
    // The neighbours of the letters match only themselves.
    EXPECT_FALSE(containsIgnoringAsciiCase("@[`{", "`{@"));
    EXPECT_FALSE(containsIgnoringAsciiCase(std::string(40, '@') + "[", "`{"));
    EXPECT_TRUE(containsIgnoringAsciiCase("anything", ""));
    EXPECT_FALSE(containsIgnoringAsciiCase("", "a"));
}

}  // namespace
