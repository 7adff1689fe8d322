// Control characters and escape sequences from outside text never reach the terminal.
#include "scribwell/core/Support/TerminalText.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using scribwell::TerminalText;

TEST(TerminalText, KeepsTextAndLineBreaksAndDropsEveryControl) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Standup — Планёрка\tweekly\n", "Standup — Планёрка\tweekly\n"},
        {std::string("a\rb\bc\x7f" "d\x00" "e", 9), "abcde"},
        {"\x1b[2J\x1b[1;31mred\x1b[0m", "red"},                            // CSI with parameters
        {"\x1b]0;owned\x07title", "title"},                                // OSC ended by BEL
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},              // OSC ended by ST
        {"\x1bPq#0;2;0\x1b\\after", "after"},                              // DCS
        {"\x1b(Bplain\x1b" "c", "plain"},                                  // two- and three-byte escapes
        {"\xc2\x9b" "31mC1\xc2\x9d" "0;t\xc2\x9c" "x\xc2\x85y", "C1xy"},  // C1 controls as UTF-8
        {"\xc2\xa0nbsp \xc2\xbb", "\xc2\xa0nbsp \xc2\xbb"},                 // other U+0080..U+00FF are text
        {"\x1b]0;never ended\nnext line", "\nnext line"},                  // a string stops at a line break
        {"\x1b[12", ""},
        {"\x1b[1\xd0\xaf", "\xd0\xaf"},                                    // a broken-off sequence
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalText::printable(c.in), c.out) << c.in;

    // Pieces: a sequence split across writes is still removed whole.
    TerminalText::Filter filter;
    EXPECT_EQ(filter.feed("ok \x1b["), "ok ");
    EXPECT_EQ(filter.feed("31"), "");
    EXPECT_EQ(filter.feed("mred \xc2"), "red ");
    EXPECT_EQ(filter.feed("\x9b" "2Jend"), "end");
}

TEST(TerminalText, TheScopeFiltersStandardOutputAndErrorWhileItLives) {
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    {
        TerminalText::Scope scope;
        std::cout << "title \x1b]0;x\x07" << "ok\n";
        std::cerr << "err\x1b[2J\n";
    }
    std::cout << "\x1b";
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    EXPECT_EQ(out.str(), "title ok\n\x1b");
    EXPECT_EQ(err.str(), "err\n");
}
