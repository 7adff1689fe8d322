#include <gtest/gtest.h>

#include <string>

#include "tests/support/ShellCommand.h"

// The floating panels ask the window manager for every workspace, to stay
// above, and to stay off the task bar; they never take the focus.
TEST(FloatingWindow, AsksTheWindowManagerForEveryWorkspace) {
    const auto probe = testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM xvfb-run -a ") +
                                                    FLOATING_WINDOW_PROBE + " 2>/dev/null");
    ASSERT_EQ(probe.status, 0) << probe.output;
    const std::string& text = probe.output;
    for (const char* line : {"state _NET_WM_STATE_STICKY\n", "state _NET_WM_STATE_ABOVE\n",
                             "state _NET_WM_STATE_SKIP_TASKBAR\n", "desktop 4294967295\n",
                             "compositing 0\n", "focus 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}
