// The mark key: on a private X server with XTest key presses, through a
// stand-in desktop portal on the test's own session bus as in a Wayland
// session, and on a desktop that offers neither.
#include "scribwell/core/MarkHotkey/MarkHotkey.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <algorithm>
#include <string>

#include "FakePortal.h"
#include "PrivateBus.h"
#include "platform/env/Environment.h"
#include "tests/support/ShellCommand.h"

using scribwell::MarkHotkey;
using scribwell::MarkKeyReach;
using testbus::BusEnvironment;
using testbus::waitUntil;
using testinput::FakePortal;

namespace {

auto* const environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// A Wayland session's variables: no X display among them.
platform::Environment::Map waylandSession() {
    return {{"PATH", "/usr/bin"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
}

long count(const std::vector<std::string>& methods, const std::string& name) {
    return std::count(methods.begin(), methods.end(), name);
}

TEST(MarkHotkey, MarksFromAnyWindowOnAPrivateXServer) {
    const auto probe =
        testsupport::runShellCommand(std::string("env -u QT_QPA_PLATFORM xvfb-run -a ") + MARK_HOTKEY_PROBE + " 2>&1");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.output,
              "refused start 0, handler 0, reach notRegistered\n"
              "start 1, reach works\n"
              "start again 1\n"
              "presses without recording 1, marks file 0\n"
              "presses 2, marks 1\n"
              "after other keys 2\n");
}

TEST(MarkHotkey, AWaylandSessionBindsTheKeyThroughTheDesktopPortalAndEachPressMarksOnce) {
    FakePortal portal(BusEnvironment::bus().address(), {});
    ASSERT_TRUE(portal.ready());
    platform::Environment::Scope wayland(waylandSession());
    MarkHotkey hotkey;  // the layer this desktop offers
    int presses = 0, changes = 0;
    hotkey.onPress = [&] { ++presses; };
    hotkey.onReachChange = [&] { ++changes; };

    ASSERT_TRUE(hotkey.start());
    EXPECT_EQ(hotkey.reach(), MarkKeyReach::works);
    ASSERT_TRUE(waitUntil([&] { return hotkey.isRegistered(); }));
    EXPECT_EQ(portal.boundId(), "mark");
    EXPECT_EQ(portal.preferredTrigger(), "CTRL+ALT+m");
    // Every later recording finds it registered and asks nothing more.
    EXPECT_TRUE(hotkey.start());
    EXPECT_EQ(count(portal.methods(), "BindShortcuts"), 1);

    portal.activate(true);
    portal.activate(true);  // a desktop that repeats while the key is held
    portal.activate(true, "dictation");
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    portal.activate(false);
    portal.activate(true);
    ASSERT_TRUE(waitUntil([&] { return presses == 2; }));
    portal.activate(false);
    ASSERT_TRUE(testbus::delivered(portal.connection(), QDBusConnection::sessionBus().baseService()));
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(changes, 1);
}

TEST(MarkHotkey, AKeyTheDesktopRefusesNeverMarksAndIsAskedForAgainAtTheNextRecording) {
    FakePortal portal(BusEnvironment::bus().address(), {.bindAnswer = 1});
    ASSERT_TRUE(portal.ready());
    MarkHotkey hotkey(platform::InputLayer::portals);
    int presses = 0;
    hotkey.onPress = [&] { ++presses; };

    ASSERT_TRUE(hotkey.start());
    ASSERT_TRUE(waitUntil([&] { return hotkey.reach() == MarkKeyReach::notRegistered; }));
    EXPECT_FALSE(hotkey.isRegistered());
    EXPECT_FALSE(hotkey.hasHandler());
    portal.activate(true);
    ASSERT_TRUE(testbus::delivered(portal.connection(), QDBusConnection::sessionBus().baseService()));
    EXPECT_EQ(presses, 0);

    EXPECT_TRUE(hotkey.start());
    EXPECT_EQ(hotkey.reach(), MarkKeyReach::works);
    ASSERT_TRUE(waitUntil([&] { return count(portal.methods(), "BindShortcuts") == 2; }));
    ASSERT_TRUE(waitUntil([&] { return hotkey.reach() == MarkKeyReach::notRegistered; }));
}

TEST(MarkHotkey, WithNeitherAnXDisplayNorThePortalTheKeyIsUnavailable) {
    // No display in the variables and no portal on the test's bus.
    platform::Environment::Scope nothing(platform::Environment::Map{{"PATH", "/usr/bin"}});
    MarkHotkey hotkey;
    int presses = 0, changes = 0;
    hotkey.onPress = [&] { ++presses; };
    hotkey.onReachChange = [&] { ++changes; };
    EXPECT_FALSE(hotkey.start());
    EXPECT_EQ(hotkey.reach(), MarkKeyReach::unavailable);
    EXPECT_FALSE(hotkey.hasHandler());
    EXPECT_FALSE(hotkey.start());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(presses, 0);
}

}  // namespace
