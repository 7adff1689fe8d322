/*
 * Brings up a desktop in steps and then runs the program on it. The display, window manager and
 * view start with the object's members; `startTray` must come next where a tray is needed, then
 * `startProgram`, and `quit` ends the run. Each start waits for a visible sign of readiness, so a
 * test can go on at once.
 */
#include "DesktopWithTray.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QStandardPaths>

#include "Child.h"
#include "PrivateBus.h"
#include "scribwell/core/Setup/SetupState.h"

namespace apptest {

std::string DesktopWithTray::unavailable() {
    if (!testsupport::XvfbServer::available()) return "no Xvfb";
    if (!testsupport::WindowManager::available()) return "no openbox (scripts/packages/app.txt installs it)";
    if (!testsupport::PulseServer::available()) return "no pulseaudio";
    if (QStandardPaths::findExecutable("trayer").isEmpty()) return "no trayer";
    return {};
}

DesktopWithTray::DesktopWithTray(testsupport::PulseServer& sound, nlohmann::json config, const std::string& screenSize)
    : sound(sound), screen(screenSize), config(std::move(config)) {}

// The program goes before the tray, and both before the display, whose member is destroyed only
// after this body. After a `quit` that worked, the program has ended and the first step is
// skipped.
DesktopWithTray::~DesktopWithTray() {
    if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished();
    }
    tray.terminate();
    if (!tray.waitForFinished(3000)) tray.kill();
    tray.waitForFinished(3000);
}

void DesktopWithTray::startTray(const QStringList& arguments) {
    ASSERT_TRUE(manager.running());
    ASSERT_TRUE(view.connected());
    auto trayEnvironment = QProcessEnvironment::systemEnvironment();
    trayEnvironment.insert("DISPLAY", QString::fromStdString(screen.display()));
    tray.setProcessEnvironment(trayEnvironment);
    tray.start("trayer", arguments);
    ASSERT_TRUE(testbus::waitUntil([&] { return view.hasSystemTray(); }, std::chrono::seconds(20))) << "trayer did not come up";
}

void DesktopWithTray::startProgram() {
    // The configuration and the finished setup must be on disk before the program starts and reads
    // them.
    writeConfig();
    scribwell::SetupState::markCompleted(home / ".config/vesk-scribwell/setup.json");
    environment = environmentFor(home.path());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", QString::fromStdString(screen.display()));
    environment.insert("PULSE_SERVER", QString::fromStdString(sound.address()));
    app.setProcessEnvironment(environment);
    app.start(QString::fromStdString(executable().string()), {"run"});
    ASSERT_TRUE(waitForError(app, err, " · ^C to quit\n", 30000)) << err;
    // Set only after the ready line has come, so it stays -1 when the start fails.
    pid = static_cast<pid_t>(app.processId());
}

void DesktopWithTray::writeConfig() { home.write(".config/vesk-scribwell/config.json", config.dump(2)); }

void DesktopWithTray::quit() {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(app.waitForFinished(20000));
    // Collects what was written after the ready line, up to the very end of the process.
    err += app.readAllStandardError().toStdString();
}

}  // namespace apptest
