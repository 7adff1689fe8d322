#pragma once
// The real program on an X display of the test's own with a window manager
// (openbox) and a panel's tray (trayer), in a home of the test's own: how
// the tests that look at the program's windows as the desktop keeps them
// set the program up, start it and end it.
#include <sys/types.h>

#include <QProcess>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DesktopView.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowManager.h"
#include "tests/support/XvfbServer.h"

namespace apptest {

struct DesktopWithTray {
    // Why the desktop can't be had on this machine (no Xvfb, openbox,
    // pulseaudio or trayer); empty when it can.
    static std::string unavailable();

    // `config` is the program's configuration file; `screenSize` the
    // display's, as XvfbServer takes it. `sound` (a sound server for the
    // start-up's microphone check, so that the setup wizard stays away)
    // outlives the desktop.
    DesktopWithTray(testsupport::PulseServer& sound, nlohmann::json config, const std::string& screenSize = "1024x768x24");
    ~DesktopWithTray();
    DesktopWithTray(const DesktopWithTray&) = delete;
    DesktopWithTray& operator=(const DesktopWithTray&) = delete;

    // Starts the panel's tray with `arguments` and waits until it is there.
    // Fails fatally (ASSERT) otherwise.
    void startTray(const QStringList& arguments);
    // Writes the configuration, marks the setup done and starts the program
    // ("run") on the display; waits until it says it runs. Fails fatally
    // (ASSERT) otherwise.
    void startProgram();
    void writeConfig();
    // Ends the program as a session's end does (SIGTERM); what it said
    // is in `err`.
    void quit();

    testsupport::PulseServer& sound;
    testsupport::XvfbServer screen;
    testsupport::WindowManager manager{screen.display()};
    DesktopView view{screen.display()};
    QProcess tray;
    testsupport::TempDir home;
    nlohmann::json config;
    QProcessEnvironment environment;
    QProcess app;
    std::string err;
    pid_t pid = -1;
    std::vector<DesktopWindow> seen;
};

}  // namespace apptest
