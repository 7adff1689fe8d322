// The mark key: on a private X server with XTest key presses, and without any X display.
#include "scribwell/core/MarkHotkey/MarkHotkey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/env/Environment.h"

TEST(MarkHotkey, MarksFromAnyWindowOnAPrivateXServer) {
    std::string command = std::string("env -u QT_QPA_PLATFORM xvfb-run -a ") + MARK_HOTKEY_PROBE + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ASSERT_EQ(::pclose(out), 0) << text;
    EXPECT_EQ(text,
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
