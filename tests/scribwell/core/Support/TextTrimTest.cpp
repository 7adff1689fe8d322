/*
 * Checks the text helpers that trim, replace and close a sentence. They work on whole code points
 * chosen by a predicate, so a multi-byte character is handled as one, and bytes that are not valid
 * UTF-8 pass through unchanged.
 */
#include "scribwell/core/Support/TextJoin.h"
#include "scribwell/core/Support/TextTrim.h"

#include <gtest/gtest.h>

using namespace scribwell;

TEST(TextTrim, TrimsAndReplacesByKindAndNeverTouchesInvalidBytes) {
    struct Case {
        std::string text, trimmed, blanksTrimmed, breaksReplaced;
    };
    // Spaces next to it stay too, since trimming stops at the invalid byte.
    const std::string invalid = "\xC3";  // a lead byte with nothing after it
    for (const Case& c : {
             // Trimming by isBlank stops at a line break, so the final "\n" protects the space
             // before it. Each break character is replaced on its own: "\n\r\n" gives three
             // spaces, not two.
             Case{" \t a b \n", "a b", "a b \n", " \t a b  "},
             Case{"\u00A0\u3000x\u2028", "x", "x\u2028", "\u00A0\u3000x "},
             Case{"\n\r\n", "", "\n\r\n", "   "},
             Case{invalid + " x " + invalid, invalid + " x " + invalid, invalid + " x " + invalid,
                  invalid + " x " + invalid},
             Case{"", "", "", ""},
         }) {
        EXPECT_EQ(trimmedText(c.text), c.trimmed) << c.text;
        EXPECT_EQ(trimmedBy(c.text, isBlank), c.blanksTrimmed) << c.text;
        EXPECT_EQ(replacedWhere(c.text, isLineBreak, " "), c.breaksReplaced) << c.text;
    }
    EXPECT_EQ(trimmedBy("..a.b..", [](char32_t c) { return c == '.'; }), "a.b");
    // U+2029 takes three bytes in UTF-8 but is replaced once, and the replacement may be longer
    // than one character.
    EXPECT_EQ(replacedWhere("a/b\u2029c", [](char32_t c) { return c == '/' || c == 0x2029; }, "--"), "a--b--c");
}

// A reason closes a sentence with one full stop, never two.
TEST(TextJoin, EndingSentenceAddsAStopOnlyWhereNoneIs) {
    // Trailing whitespace goes before the last character is looked at. A question mark,
    // exclamation mark or ellipsis already ends the sentence, and blank text stays empty instead
    // of becoming a lone stop.
    const std::pair<std::string, std::string> cases[] = {
        {"no audio", "no audio."},
        {"audio kept for a manual retry.", "audio kept for a manual retry."},
        {"audio kept for a manual retry. \n", "audio kept for a manual retry."},
        {"нет звука", "нет звука."},
        {"Why?", "Why?"},
        {"Stopped!", "Stopped!"},
        {"waiting\u2026", "waiting\u2026"},
        {"  ", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(endingSentence(text), expected) << text;
}
