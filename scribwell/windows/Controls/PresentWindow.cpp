#include "scribwell/windows/Controls/PresentWindow.h"

#include <QWidget>

namespace scribwell {

void presentWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace scribwell
