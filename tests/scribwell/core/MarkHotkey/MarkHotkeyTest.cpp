// The mark key: on a private X server with XTest key presses, and without any X display.
#include "scribwell/core/MarkHotkey/MarkHotkey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/env/Environment.h"
#include "tests/support/ShellCommand.h"

TEST(MarkHotkey, MarksFromAnyWindowOnAPrivateXServer) {
    const auto probe =
        testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM xvfb-run -a ") + MARK_HOTKEY_PROBE + " 2>&1");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.output,
              "refused start 0, handler 0\n"
              "start 1\n"
              "start again 1\n"
              "presses without recording 1, marks file 0\n"
              "presses 2, marks 1\n"
              "after other keys 2\n");
}

TEST(MarkHotkey, WithoutADisplayTheKeyIsUnavailable) {
    platform::Environment::Scope noDisplay(platform::Environment::Map{{"PATH", "/usr/bin"}});
    scribwell::MarkHotkey hotkey;
    int presses = 0;
    hotkey.onPress = [&] { ++presses; };
    EXPECT_FALSE(hotkey.start());
    EXPECT_FALSE(hotkey.hasHandler());
    EXPECT_FALSE(hotkey.start());
    EXPECT_EQ(presses, 0);
}
