// Control characters and escape sequences in text from outside never act
// where the text goes: a terminal, a folder's name, a paste.
#include "platform/text/PrintableText.h"

#include <gtest/gtest.h>

using platform::PrintableText;

TEST(PrintableText, KeepsTextTabsAndLineFeedsAndDropsEveryControl) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Standup — Планёрка\tweekly 🎉\n", "Standup — Планёрка\tweekly 🎉\n"},
        {std::string("a\rb\bc\x7f" "d\x00" "e\x0f" "f", 11), "abcdef"},
        {"\x1b[2J\x1b[1;31mred\x1b[0m", "red"},                            // CSI with parameters
        {"Weekly \x1b]0;PWNED\x07\x1b[2J sync", "Weekly  sync"},           // OSC ended by BEL
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},              // OSC ended by ST
        {"\x1bPq#0;2;0\x1b\\after", "after"},                              // DCS
        {"\x1b(Bplain\x1b" "c", "plain"},                                  // two- and three-byte escapes
        {"text\x1b[201~\x0fmore", "textmore"},                             // the end of a bracketed paste
        {"\xc2\x9b" "31mC1\xc2\x9d" "0;t\xc2\x9c" "x\xc2\x85y", "C1xy"},  // C1 controls as UTF-8
        {"\xc2\xa0nbsp \xc2\xbb \xe2\x80\x9c", "\xc2\xa0nbsp \xc2\xbb \xe2\x80\x9c"},  // 0x80-0x9F inside characters
        {"\x1b]0;never ended\nnext line", "\nnext line"},                  // a string stops at a line break
        {"\x1b[12", ""},
        {"\x1b[1\xd0\xaf", "\xd0\xaf"},                                    // a broken-off sequence
        // Bytes that are no UTF-8: a lone C1 byte, a broken-off start, an
        // overlong form, a surrogate, a cut-off end.
        {"a\x9b" "31mb", "a\xef\xbf\xbd" "31mb"},
        {"\xe2\x80x", "\xef\xbf\xbdx"},
        {"\xc0\x9b" "x", "\xef\xbf\xbd\xef\xbf\xbdx"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"end\xf0\x9f\x8e", "end\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText::of(c.in), c.out) << c.in;
}

// The characters that show nothing yet reorder or hide what a name shows
// are left out; their neighbours, and every other character, stay.
TEST(PrintableText, DropsDirectionControlsAndZeroWidthCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"evil\u202Etxt.exe", "eviltxt.exe"},
        {"a\u200Bb\u200Cc\u200Dd\u200Ee\u200Ff", "abcdef"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
        {"\u2066a\u2067b\u2068c\u2069\uFEFF", "abc"},
        // The neighbours of each range are ordinary text.
        {"\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE\uFE0F", "\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE\uFE0F"},
        {"Планёрка \U0001F389 \u2764\uFE0F", "Планёрка \U0001F389 \u2764\uFE0F"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText::of(c.in), c.out) << c.in;
}

// A path shown whole on its line: what `of` would drop is shown escaped,
// everything else, a backslash too, as it is.
TEST(PrintableText, EscapedShowsEveryControlOnOneLine) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/home/ann/Recordings/2026.03.04-0915 Планёрка 🎉 C:\\x", "/home/ann/Recordings/2026.03.04-0915 Планёрка 🎉 C:\\x"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("\x1b[2J\x00\x7f", 6), "\\x1B[2J\\x00\\x7F"},
        {"\u0085\u009b\u2028\u2029", "\\u0085\\u009B\\u2028\\u2029"},
        {"evil\u202Etxt\u200B\uFEFF\u2066", "evil\\u202Etxt\\u200B\\uFEFF\\u2066"},
        // Bytes that are no UTF-8, each on its own.
        {"a\xff\xc3(\xe2\x80", "a\\xFF\\xC3(\\xE2\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText::escaped(c.in), c.out) << c.in;
}

// Where a line break later becomes a blank (a name, a dictated phrase), the
// breaks other than a line feed become line feeds instead of vanishing.
TEST(PrintableText, OtherLineBreaksMayBecomeLineFeeds) {
    const auto asLineFeeds = PrintableText::Breaks::asLineFeeds;
    EXPECT_EQ(PrintableText::of("a\rb\vc\fd\xc2\x85" "e\x1b]0;t\r\x07" "f", asLineFeeds), "a\nb\nc\nd\ne\nf");
    EXPECT_EQ(PrintableText::of("a\rb"), "ab");
}

// Pieces: a sequence or a character split across writes is still read whole.
TEST(PrintableText, AFilterReadsTextThatArrivesInPieces) {
    PrintableText::Filter filter;
    EXPECT_EQ(filter.feed("ok \x1b["), "ok ");
    EXPECT_EQ(filter.feed("31"), "");
    EXPECT_EQ(filter.feed("mred \xc2"), "red ");
    EXPECT_EQ(filter.feed("\x9b" "2Jend \xd0"), "end ");
    EXPECT_EQ(filter.feed("\xaf \xe2\x80"), "\xd0\xaf ");
    EXPECT_EQ(filter.finish(), "\xef\xbf\xbd");
    EXPECT_EQ(filter.feed("next"), "next");
}
