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

// Text keeps every character its language needs; only what reorders a line
// or hides a text in it goes. A name also loses what shows nothing, yet keeps
// a word's joiners.
TEST(PrintableText, TextKeepsWhatWordsNeedAndNamesLoseWhatShowsNothing) {
    std::string longTagRun = "\U0001F3F4";
    for (int i = 0; i < 40; ++i) longTagRun += "\U000E0061";
    longTagRun += "\U000E007F";
    struct Case {
        std::string in, text, name;
    } cases[] = {
        // Persian "up to date" with its non-joiner, Urdu, an emoji family (ZWJ).
        {"\u0628\u0647\u200C\u0631\u0648\u0632 \u0630\u06CC\u200C\u0634\u0639\u0648\u0631",
         "\u0628\u0647\u200C\u0631\u0648\u0632 \u0630\u06CC\u200C\u0634\u0639\u0648\u0631",
         "\u0628\u0647\u200C\u0631\u0648\u0632 \u0630\u06CC\u200C\u0634\u0639\u0648\u0631"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        // Hebrew with its direction marks: text keeps them, a name does not.
        {"\u05E9\u05DC\u05D5\u05DD\u200F (v2)\u200E", "\u05E9\u05DC\u05D5\u05DD\u200F (v2)\u200E", "\u05E9\u05DC\u05D5\u05DD (v2)"},
        // Embeddings, overrides and isolates reorder a line: gone from both.
        {"evil\u202Etxt.exe", "eviltxt.exe", "eviltxt.exe"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde", "abcde"},
        {"\u2066a\u2067b\u2068c\u2069", "abc", "abc"},
        // What shows nothing: kept as text, left out of a name.
        {"a\u200Bb\uFEFFc\u2060d\u2061e\u2064f\u061Cg\u180Eh\u00ADi", "a\u200Bb\uFEFFc\u2060d\u2061e\u2064f\u061Cg\u180Eh\u00ADi",
         "abcdefghi"},
        {"\u115F\u1160x\u3164y\uFFA0", "\u115F\u1160x\u3164y\uFFA0", "xy"},
        // Tag characters carry a hidden text ("call"): gone from both...
        {"Sync\U000E0063\U000E0061\U000E006C\U000E006C\U000E007F", "Sync", "Sync"},
        {"\U000E0001\U000E0020x", "x", "x"},
        // ...except inside an emoji flag (black flag, tags, cancel tag).
        {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F ok",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F ok",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F ok"},
        // Tags without their cancel tag, or after another character, or too
        // many of them, are no flag's.
        {"\U0001F3F4\U000E0067\U000E0062 x", "\U0001F3F4 x", "\U0001F3F4 x"},
        {"\U0001F3F4\U000E007F", "\U0001F3F4", "\U0001F3F4"},
        {"a\U000E0067\U000E007F", "a", "a"},
        {longTagRun, "\U0001F3F4", "\U0001F3F4"},
        // The neighbours of each range are ordinary text.
        {"\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE\uFE0F\u2765", "\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE\uFE0F\u2765",
         "\u200A\u2010\u2029\u202F\u2065\u206A\uFEFE\uFE0F\u2765"},
        {"Планёрка \U0001F389 \u2764\uFE0F \u0928\u092E\u0938\u094D\u0924\u0947",
         "Планёрка \U0001F389 \u2764\uFE0F \u0928\u092E\u0938\u094D\u0924\u0947",
         "Планёрка \U0001F389 \u2764\uFE0F \u0928\u092E\u0938\u094D\u0924\u0947"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableText::of(c.in), c.text) << c.in;
        EXPECT_EQ(PrintableText::name(c.in), c.name) << c.in;
        // Read in pieces of one byte, the same.
        PrintableText::Filter filter(PrintableText::Breaks::dropped, PrintableText::Use::name);
        std::string pieces;
        for (char b : c.in) pieces += filter.feed(std::string_view(&b, 1));
        pieces += filter.finish();
        EXPECT_EQ(pieces, c.name) << c.in;
    }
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
        {"a\u2060b\u061C\u3164\U000E0063\u200E", "a\\u2060b\\u061C\\u3164\\U000E0063\\u200E"},
        // A word's joiners and an emoji flag stand as they are; a tag outside one does not.
        {"\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F3F4\U000E0067\U000E0062\U000E007F",
         "\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F3F4\U000E0067\U000E0062\U000E007F"},
        {"\U0001F3F4\U000E0067", "\U0001F3F4\\U000E0067"},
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
