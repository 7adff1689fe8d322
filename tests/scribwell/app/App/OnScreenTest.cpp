// The real executable on a 1600 × 1000 X display of the test's own with a
// window manager (openbox) and a panel along the bottom that keeps its room
// (trayer): whatever frames were remembered, from a larger screen or one
// since gone, every window comes up wholly within the usable area, opened
// from the tray too, and one that grows stays in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QSettings>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>

#include "Child.h"
#include "DesktopView.h"
#include "DesktopWithTray.h"
#include "PrivateBus.h"
#include "ScreenHand.h"
#include "WindowFrames.h"
#include "tests/support/PulseServer.h"

// A namespace of its own: the program's other tests under a window manager
// build in the same unit.
namespace onscreentest {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int panelHeight = 24;

// The program's ordinary window titled `title` (the toolkit adds the
// program's name after any title but its own: "Recordings — Vesk").
std::optional<apptest::DesktopWindow> windowTitled(const std::vector<apptest::DesktopWindow>& windows,
                                                   const std::string& title) {
    for (const auto& w : windows)
        if (w.type == "normal" && (w.title == title || w.title == title + " \u2014 Vesk")) return w;
    return std::nullopt;
}

// The program on its display, its frames remembered in `windows.ini` before
// it starts.
struct Desktop : apptest::DesktopWithTray {
    apptest::WindowFrames frames{screen.display()};
    QRect usable;

    explicit Desktop(testsupport::PulseServer& sound)
        : DesktopWithTray(sound, {{"auto_record", {{"enabled", false}}}, {"dock_icon", false}, {"menu_bar_icon", true}},
                          "1600x1000x24") {}

    fs::path windowsFile() const { return home.path() / ".config/vesk-scribwell/windows.ini"; }

    void remember(const char* key, const QRect& frame) {
        fs::create_directories(windowsFile().parent_path());
        QSettings(QString::fromStdString(windowsFile().string()), QSettings::IniFormat).setValue(key, frame);
    }

    // The settings window's frame, as the toolkit saves a window's geometry,
    // beside the other windows' frames.
    void rememberSettings(const QRect& frame) {
        QWidget window;
        window.setGeometry(frame);
        fs::create_directories(windowsFile().parent_path());
        QSettings(QString::fromStdString(windowsFile().string()), QSettings::IniFormat)
            .setValue("scribwell.settings", window.saveGeometry());
    }

    std::optional<QRect> remembered(const char* key) const {
        const QVariant value =
            QSettings(QString::fromStdString(windowsFile().string()), QSettings::IniFormat).value(key);
        return value.isValid() ? std::optional<QRect>(value.toRect()) : std::nullopt;
    }

    void start() {
        ASSERT_TRUE(frames.connected());
        ASSERT_NO_FATAL_FAILURE(startTray({"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                                           QString::number(panelHeight), "--SetDockType", "true", "--SetPartialStrut", "true"}));
        // The manager has taken the panel's room off the usable area.
        const QRect below(0, 0, 1600, 1000 - panelHeight);
        ASSERT_TRUE(testbus::waitUntil([&] { return frames.workArea() == below; }, 20s))
            << (frames.workArea() ? apptest::describe(*frames.workArea()) : "no work area");
        usable = below;
        ASSERT_NO_FATAL_FAILURE(startProgram());
    }

    // The program's window `title` is on screen, drawn, with its whole
    // frame in the usable area; `frame` says where it is.
    bool whollyOnScreen(const std::string& title, QRect& frame) {
        err += app.readAllStandardError().toStdString();
        seen = view.windowsOf(pid);
        auto window = windowTitled(seen, title);
        if (!window || !window->viewable || window->blank) return false;
        frame = frames.outerFrame(window->id).value_or(QRect());
        return usable.contains(frame);
    }

    // Waits until it is; false, and `frame` where the window was, when that
    // does not come.
    bool upWhollyOnScreen(const std::string& title, QRect& frame) {
        return testbus::waitUntil([&] { return whollyOnScreen(title, frame); }, 20s);
    }

    // Started again, as from the desktop's menu: the running copy shows its window.
    void startAgain() {
        auto second = apptest::run({}, environment);
        EXPECT_EQ(second.status, 0) << second.err;
    }
};

// Frames remembered below the screen (the status window's title bar alone
// on it, as a larger screen left them) and beside it (a second screen since
// gone): the status window, the recordings window and the settings window
// each come up wholly in the usable area, clear of the panel, and that is
// what is remembered next.
TEST(OnScreenUnderAWindowManager, framesRememberedOffTheScreenComeUpWhollyOnIt) {
    if (const auto why = apptest::DesktopWithTray::unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::PulseServer sound;
    struct Case {
        const char* name;
        QRect status;
        QRect recordings;
        QRect settings;  // reaching off the screen: the toolkit's own check lets that be
    };
    for (const auto& c : {Case{"below the screen", QRect(833, 981, 320, 373), QRect(300, 1150, 1000, 700),
                               QRect(300, 600, 700, 760)},
                          Case{"beside the screen", QRect(1700, 300, 320, 373), QRect(2100, 80, 1000, 700),
                               QRect(1300, 100, 700, 760)}}) {
        SCOPED_TRACE(c.name);
        Desktop d(sound);
        d.remember("scribwell.status/frame", c.status);
        d.remember("scribwell.recordings", c.recordings);
        d.rememberSettings(c.settings);
        ASSERT_NO_FATAL_FAILURE(d.start());
        apptest::ScreenHand hand(d.screen.display());
        ASSERT_TRUE(hand.connected());

        d.startAgain();
        QRect frame;
        EXPECT_TRUE(d.upWhollyOnScreen("Vesk", frame)) << apptest::describe(frame) << "\n" << apptest::describe(d.seen);
        auto status = windowTitled(d.seen, "Vesk");
        ASSERT_TRUE(status) << apptest::describe(d.seen);

        // The library, from the window's key for it.
        d.view.activate(status->id);
        ASSERT_TRUE(testbus::waitUntil([&] { return d.view.active() == status->id; }, 10s));
        hand.chord({"Control_L", "l"});
        EXPECT_TRUE(d.upWhollyOnScreen("Recordings", frame))
            << apptest::describe(frame) << "\n" << apptest::describe(d.seen) << d.err;
        auto recordings = windowTitled(d.seen, "Recordings");
        ASSERT_TRUE(recordings) << apptest::describe(d.seen);

        // The settings, from the key every window answers.
        d.view.activate(recordings->id);
        ASSERT_TRUE(testbus::waitUntil([&] { return d.view.active() == recordings->id; }, 10s));
        hand.chord({"Control_L", "comma"});
        EXPECT_TRUE(d.upWhollyOnScreen("Vesk settings", frame))
            << apptest::describe(frame) << "\n" << apptest::describe(d.seen) << d.err;

        d.quit();
        // What the program remembers now is on the screen.
        for (const char* key : {"scribwell.status/frame", "scribwell.recordings"}) {
            auto saved = d.remembered(key);
            ASSERT_TRUE(saved) << key;
            EXPECT_TRUE(d.usable.contains(*saved)) << key << " " << apptest::describe(*saved);
        }
    }
}

// Opened from the tray icon in the panel along the bottom, the status window
// comes up right above the panel, its frame wholly in the usable area.
TEST(OnScreenUnderAWindowManager, theStatusWindowOpenedFromTheTrayComesUpAboveThePanel) {
    if (const auto why = apptest::DesktopWithTray::unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::PulseServer sound;
    Desktop d(sound);
    ASSERT_NO_FATAL_FAILURE(d.start());
    apptest::ScreenHand hand(d.screen.display());
    ASSERT_TRUE(hand.connected());

    // The panel's one icon sits in its right end.
    hand.click(QPoint(1600 - panelHeight / 2, 1000 - panelHeight / 2));
    QRect frame;
    EXPECT_TRUE(d.upWhollyOnScreen("Vesk", frame)) << apptest::describe(frame) << "\n" << apptest::describe(d.seen);
    // Against the panel: the window is taller than the room below the icon.
    EXPECT_GE(frame.bottom(), d.usable.bottom() - 40) << apptest::describe(frame);
    d.quit();
}

// A window at the bottom edge of the usable area (where a frame remembered
// below the screen brings it) that grows to show a configuration problem
// stays wholly in the usable area.
TEST(OnScreenUnderAWindowManager, aWindowThatGrowsAtTheBottomEdgeStaysOnTheScreen) {
    if (const auto why = apptest::DesktopWithTray::unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::PulseServer sound;
    Desktop d(sound);
    d.remember("scribwell.status/frame", QRect(600, 1200, 320, 284));
    ASSERT_NO_FATAL_FAILURE(d.start());

    d.startAgain();
    QRect frame;
    ASSERT_TRUE(d.upWhollyOnScreen("Vesk", frame)) << apptest::describe(frame) << "\n" << apptest::describe(d.seen);
    ASSERT_EQ(frame.bottom(), d.usable.bottom()) << apptest::describe(frame);
    const int before = frame.height();

    // A configuration the program can't read: the window says so and grows.
    d.home.write(".config/vesk-scribwell/config.json", "{ not json");
    EXPECT_TRUE(testbus::waitUntil([&] { return d.whollyOnScreen("Vesk", frame) && frame.height() > before; }, 20s))
        << apptest::describe(frame) << " was " << before << " high\n"
        << d.err;
    d.quit();
}

}  // namespace onscreentest
