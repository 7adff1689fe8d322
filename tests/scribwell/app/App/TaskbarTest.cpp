// The real executable on an X display of the test's own with a window
// manager (openbox) and a panel's tray (trayer): what the desktop keeps of
// the program's windows when its taskbar entry is switched off, and what a
// second start brings up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>

#include "Child.h"
#include "DesktopView.h"
#include "DesktopWithTray.h"
#include "PrivateBus.h"
#include "ScreenHand.h"
#include "scribwell/app/App/AppDelegate.h"
#include "tests/support/PulseServer.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The status window: the program's one ordinary window here.
std::optional<apptest::DesktopWindow> statusWindow(const std::vector<apptest::DesktopWindow>& windows) {
    for (const auto& w : windows)
        if (w.type == "normal" && w.title == "Vesk") return w;
    return std::nullopt;
}

// The real program on a display of its own with openbox and trayer: the
// status window rests minimised in the taskbar, as a tray is present.
struct Desktop : apptest::DesktopWithTray {
    explicit Desktop(testsupport::PulseServer& sound)
        : DesktopWithTray(sound, {{"auto_record", {{"enabled", false}}}, {"dock_icon", true}, {"menu_bar_icon", true}}) {}

    void start() {
        ASSERT_NO_FATAL_FAILURE(startTray({"--edge", "top", "--align", "right", "--height", "24"}));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        // At rest: minimised in the taskbar.
        ASSERT_TRUE(waitFor([](const auto& w) { return w.listed && w.wmState == 3; })) << err << apptest::describe(seen);
    }

    bool waitFor(const std::function<bool(const apptest::DesktopWindow&)>& done) {
        return testbus::waitUntil(
            [&] {
                err += app.readAllStandardError().toStdString();
                seen = view.windowsOf(pid);
                auto status = statusWindow(seen);
                return status && done(*status);
            },
            20s);
    }

    // Started again, as from the desktop's menu: the running copy answers.
    void startAgain() {
        auto second = apptest::run({}, environment);
        EXPECT_EQ(second.status, 0);
        EXPECT_NE(second.err.find("Vesk is already running\n"), std::string::npos) << second.err;
    }

    static bool upInFront(const apptest::DesktopWindow& w) { return w.viewable && w.wmState == 1 && !w.hidden && !w.blank; }

    void quit() {
        DesktopWithTray::quit();
        EXPECT_NE(err.find("\nSIGTERM — finalizing\n"), std::string::npos) << err;
    }
};

// "Show in the taskbar" switched off in the configuration file while the
// status window rests minimised in the taskbar, alone and with the tray
// icon: the window leaves the taskbar and the screen, and nothing of the
// program is left mapped without content. A second start then brings the
// window up on screen, drawn, and not minimised.
TEST(TaskbarUnderAWindowManager, switchedOffTheStatusWindowLeavesTheTaskbarAndASecondStartBringsItUp) {
    if (const auto why = apptest::DesktopWithTray::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // A sound server for the start-up's microphone check: the setup wizard
    // stays away.
    testsupport::PulseServer sound;
    struct Case {
        const char* name;
        json off;
    };
    for (const auto& c : {Case{"taskbar entry off", {{"dock_icon", false}}},
                          Case{"tray icon and taskbar entry off", {{"dock_icon", false}, {"menu_bar_icon", false}}}}) {
        SCOPED_TRACE(c.name);
        Desktop d(sound);
        ASSERT_NO_FATAL_FAILURE(d.start());

        d.config.merge_patch(c.off);
        d.writeConfig();
        ASSERT_TRUE(d.waitFor([](const auto& w) { return !w.listed; })) << d.err << apptest::describe(d.seen);
        // Whatever the program asked of the manager meanwhile has been done.
        ASSERT_TRUE(d.view.settle(20s));
        d.seen = d.view.windowsOf(d.pid);
        auto status = statusWindow(d.seen);
        ASSERT_TRUE(status) << apptest::describe(d.seen);
        EXPECT_FALSE(status->listed) << apptest::describe(d.seen);
        EXPECT_FALSE(status->viewable) << apptest::describe(d.seen);
        EXPECT_FALSE(status->wmState) << apptest::describe(d.seen);
        // A window just shown may not be drawn yet; one mapped behind the
        // program's back never is.
        EXPECT_TRUE(testbus::waitUntil(
            [&] {
                d.seen = d.view.windowsOf(d.pid);
                return std::none_of(d.seen.begin(), d.seen.end(), [](const auto& w) { return w.viewable && w.blank; });
            },
            10s))
            << apptest::describe(d.seen);

        // Asked to open again, the running copy shows its window.
        d.startAgain();
        EXPECT_TRUE(d.waitFor(Desktop::upInFront)) << d.err << apptest::describe(d.seen);
        d.quit();
    }
}

// The window's keys pressed on the keyboard, with the window manager
// between: a second start brings the window up from the taskbar (behind);
// Ctrl+M minimises it; Ctrl+W closes it, although the tray's "Show Vesk
// window" has the same key; and once the program has been in front for a
// while, a second start puts the window away into the taskbar. (The moment
// just after the program came to the front, when a second start leaves the
// window up, is the reopen rule's, tried with a clock of its own.)
TEST(TaskbarUnderAWindowManager, theWindowsKeysMinimiseAndCloseItAndASecondStartReopensOrPutsItAway) {
    if (const auto why = apptest::DesktopWithTray::unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::PulseServer sound;
    Desktop d(sound);
    ASSERT_NO_FATAL_FAILURE(d.start());
    apptest::ScreenHand hand(d.screen.display());
    ASSERT_TRUE(hand.connected());
    auto bringUpAndFocus = [&] {
        d.startAgain();
        ASSERT_TRUE(d.waitFor(Desktop::upInFront)) << d.err << apptest::describe(d.seen);
        const unsigned long id = statusWindow(d.seen)->id;
        d.view.activate(id);
        ASSERT_TRUE(testbus::waitUntil([&] { return d.view.active() == id; }, 10s)) << apptest::describe(d.seen);
    };
    auto minimisedInTheTaskbar = [](const apptest::DesktopWindow& w) { return !w.viewable && w.wmState == 3 && w.listed; };

    ASSERT_NO_FATAL_FAILURE(bringUpAndFocus());
    hand.chord({"Control_L", "m"});
    EXPECT_TRUE(d.waitFor(minimisedInTheTaskbar)) << d.err << apptest::describe(d.seen);

    ASSERT_NO_FATAL_FAILURE(bringUpAndFocus());
    hand.chord({"Control_L", "w"});
    EXPECT_TRUE(d.waitFor([](const auto& w) { return !w.viewable; })) << d.err << apptest::describe(d.seen);
    // Still closed a moment later: the tray's key did not show it again.
    ASSERT_TRUE(d.view.settle(20s));
    d.seen = d.view.windowsOf(d.pid);
    ASSERT_TRUE(statusWindow(d.seen));
    EXPECT_FALSE(statusWindow(d.seen)->viewable) << apptest::describe(d.seen);

    ASSERT_NO_FATAL_FAILURE(bringUpAndFocus());
    // Known to be in front: the program takes its X events in order, so a
    // key pressed after it got the keyboard is taken in (its stamp moves)
    // no earlier than the pass of its event loop that takes in the
    // activation, and a second key only in a later pass, when the first has
    // dealt with the activation in full. From then on it has been in front
    // for as long as the rule asks before a second start puts it away.
    const unsigned long id = statusWindow(d.seen)->id;
    std::chrono::steady_clock::time_point knownInFront;
    // On a busy desktop a press can go astray while the keyboard's focus
    // settles: the press is made again until one is taken.
    for (int key = 0; key < 2; ++key) {
        const auto before = d.view.userTime(id);
        bool taken = false;
        for (int press = 0; press < 30 && !taken; ++press) {
            hand.chord({"Shift_L"});
            taken = testbus::waitUntil([&] { return d.view.userTime(id) != before; }, 2s);
        }
        ASSERT_TRUE(taken) << "the program took no key in";
        knownInFront = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(d.view.active(), id);
    std::this_thread::sleep_until(knownInFront + scribwell::AppDelegate::alreadyActiveAfter);
    d.startAgain();
    EXPECT_TRUE(d.waitFor(minimisedInTheTaskbar)) << d.err << apptest::describe(d.seen);
    d.quit();
}

}  // namespace
