#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The floating panels ask the window manager for every workspace, to stay
// above, and to stay off the task bar; they never take the focus.
TEST(FloatingWindow, AsksTheWindowManagerForEveryWorkspace) {
    std::string command = std::string("env -u QT_QPA_PLATFORM xvfb-run -a ") + FLOATING_WINDOW_PROBE + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ASSERT_EQ(::pclose(out), 0) << text;
    for (const char* line : {"state _NET_WM_STATE_STICKY\n", "state _NET_WM_STATE_ABOVE\n",
                             "state _NET_WM_STATE_SKIP_TASKBAR\n", "desktop 4294967295\n",
                             "compositing 0\n", "focus 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}
