// On an X server with a session bus of its own (the test starts it under
// dbus-run-session and xvfb-run): the program starts with no tray, then a
// StatusNotifierWatcher with its panel comes up, and the tray item must be
// made then and register with it. Prints what it saw; exits 0 when the item
// registered.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "TrayWatcher.h"
#include "scribwell/windows/Tray/MenuBarController.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    scribwell::MenuBarController menu(true);
    std::printf("item at start %d\n", menu.statusItem() != nullptr);
    traytest::TrayWatcher tray;
    QElapsedTimer waited;
    waited.start();
    while (tray.items().isEmpty() && waited.elapsed() < 15000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    std::printf("item later %d\nregistered %d\n", menu.statusItem() != nullptr, static_cast<int>(tray.items().size()));
    std::fflush(stdout);
    return tray.items().isEmpty() ? 1 : 0;
}
