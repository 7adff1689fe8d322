// Control characters and escape sequences from outside text never reach the
// terminal through what the commands print.
#include "scribwell/core/Support/TerminalText.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using scribwell::TerminalText;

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
