// The real executable on an X display of the test's own with a window
// manager (openbox) and a panel's tray (trayer): what the desktop keeps of
// the program's windows when its taskbar entry is switched off, and what a
// second start brings up.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "Child.h"
#include "DesktopView.h"
#include "PrivateBus.h"
#include "scribwell/core/Setup/SetupState.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowManager.h"
#include "tests/support/XvfbServer.h"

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

// "Show in the taskbar" switched off in the configuration file while the
// status window rests minimised in the taskbar, alone and with the tray
// icon: the window leaves the taskbar and the screen, and nothing of the
// program is left mapped without content. A second start then brings the
// window up on screen, drawn, and not minimised.
TEST(TaskbarUnderAWindowManager, switchedOffTheStatusWindowLeavesTheTaskbarAndASecondStartBringsItUp) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    if (!testsupport::WindowManager::available()) GTEST_SKIP() << "no openbox (scripts/packages/app.txt installs it)";
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    if (QStandardPaths::findExecutable("trayer").isEmpty()) GTEST_SKIP() << "no trayer";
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
        testsupport::XvfbServer screen;
        testsupport::WindowManager manager(screen.display());
        ASSERT_TRUE(manager.running());
        apptest::DesktopView desktop(screen.display());
        ASSERT_TRUE(desktop.connected());
        // A panel's tray: the status window rests in the taskbar, not on screen.
        QProcess tray;
        auto trayEnvironment = QProcessEnvironment::systemEnvironment();
        trayEnvironment.insert("DISPLAY", QString::fromStdString(screen.display()));
        tray.setProcessEnvironment(trayEnvironment);
        tray.start("trayer", {"--edge", "top", "--align", "right", "--height", "24"});
        struct TrayStopper {
            QProcess& tray;
            ~TrayStopper() {
                tray.terminate();
                if (!tray.waitForFinished(3000)) tray.kill();
                tray.waitForFinished(3000);
            }
        } trayStopper{tray};
        ASSERT_TRUE(testbus::waitUntil([&] { return desktop.hasSystemTray(); }, 20s)) << "trayer did not come up";

        testsupport::TempDir home;
        json config = {{"auto_record", {{"enabled", false}}}, {"dock_icon", true}, {"menu_bar_icon", true}};
        const fs::path file = home / ".config/vesk-scribwell/config.json";
        home.write(".config/vesk-scribwell/config.json", config.dump(2));
        scribwell::SetupState::markCompleted(home / ".config/vesk-scribwell/setup.json");
        auto environment = apptest::environmentFor(home.path());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", QString::fromStdString(screen.display()));
        environment.insert("PULSE_SERVER", QString::fromStdString(sound.address()));

        QProcess app;
        std::string err;
        app.setProcessEnvironment(environment);
        app.start(QString::fromStdString(apptest::executable().string()), {"run"});
        struct Stopper {
            QProcess& app;
            ~Stopper() {
                if (app.state() == QProcess::NotRunning) return;
                app.kill();
                app.waitForFinished();
            }
        } stopper{app};
        ASSERT_TRUE(apptest::waitForError(app, err, " · ^C to quit\n", 30000)) << err;
        const pid_t pid = static_cast<pid_t>(app.processId());
        std::vector<apptest::DesktopWindow> seen;
        auto waitFor = [&](const std::function<bool(const apptest::DesktopWindow&)>& done) {
            return testbus::waitUntil(
                [&] {
                    err += app.readAllStandardError().toStdString();
                    seen = desktop.windowsOf(pid);
                    auto status = statusWindow(seen);
                    return status && done(*status);
                },
                20s);
        };

        // At rest: minimised in the taskbar.
        ASSERT_TRUE(waitFor([](const auto& w) { return w.listed && w.wmState == 3; }))
            << err << apptest::describe(seen);

        config.merge_patch(c.off);
        home.write(".config/vesk-scribwell/config.json", config.dump(2));
        ASSERT_TRUE(waitFor([](const auto& w) { return !w.listed; })) << err << apptest::describe(seen);
        // Whatever the program asked of the manager meanwhile has been done.
        ASSERT_TRUE(desktop.settle(20s));
        seen = desktop.windowsOf(pid);
        auto status = statusWindow(seen);
        ASSERT_TRUE(status) << apptest::describe(seen);
        EXPECT_FALSE(status->listed) << apptest::describe(seen);
        EXPECT_FALSE(status->viewable) << apptest::describe(seen);
        EXPECT_FALSE(status->wmState) << apptest::describe(seen);
        // A window just shown may not be drawn yet; one mapped behind the
        // program's back never is.
        EXPECT_TRUE(testbus::waitUntil(
            [&] {
                seen = desktop.windowsOf(pid);
                return std::none_of(seen.begin(), seen.end(), [](const auto& w) { return w.viewable && w.blank; });
            },
            10s))
            << apptest::describe(seen);

        // Asked to open again, the running copy shows its window.
        auto second = apptest::run({}, environment);
        EXPECT_EQ(second.status, 0);
        EXPECT_NE(second.err.find("Vesk is already running\n"), std::string::npos) << second.err;
        EXPECT_TRUE(waitFor([](const auto& w) { return w.viewable && w.wmState == 1 && !w.hidden && !w.blank; }))
            << err << apptest::describe(seen);

        ::kill(pid, SIGTERM);
        EXPECT_TRUE(app.waitForFinished(20000));
        err += app.readAllStandardError().toStdString();
        EXPECT_NE(err.find("\nSIGTERM — finalizing\n"), std::string::npos) << err;
    }
}

}  // namespace
