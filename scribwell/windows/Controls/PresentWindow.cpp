/*
 * Puts one window, or the visible ones together, in front of the user through Qt's window state,
 * raise and activate calls.
 */
#include "scribwell/windows/Controls/PresentWindow.h"

#include <QApplication>
#include <QWidget>

namespace scribwell {

void presentWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // A window must be shown before it can become active, so this stays ahead of the next two
    // calls.
    window->show();
    window->raise();
    window->activateWindow();
}

void bringWindowsForward(const char* except) {
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || (except && window->objectName() == QLatin1String(except))) continue;
        window->raise();
        if (!window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) window->activateWindow();
    }
}

}  // namespace scribwell
