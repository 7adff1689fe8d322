#include "scribwell/windows/Controls/WindowKeys.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QWidget>
#include <algorithm>

namespace scribwell {

WindowKeys& WindowKeys::shared() {
    static WindowKeys* keys = new WindowKeys;  // lives as long as the process
    return *keys;
}

bool WindowKeys::takesOwnCommands(const QWidget* window) {
    if (!window->isWindow()) return false;
    if (window->windowType() == Qt::Window) return true;
    // A panel with a title bar that takes the keyboard (the notes panel);
    // not the frameless bars that float over other programs.
    const auto flags = window->windowFlags();
    return window->windowType() == Qt::Tool && !flags.testFlag(Qt::FramelessWindowHint) &&
           !flags.testFlag(Qt::WindowDoesNotAcceptFocus);
}

bool WindowKeys::takesTrayKeys(const QWidget* window) {
    return window->isWindow() && window->windowType() == Qt::Window;
}

void WindowKeys::serve(QAction* action, Owner owner) {
    if (!action || action->shortcut().isEmpty()) return;
    served_.push_back({action, owner});
    connect(action, &QObject::destroyed, this, [this, action] {
        std::erase_if(served_, [action](const Served& s) { return s.action == action; });
    });
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) return;
    if (!watching_) {
        application->installEventFilter(this);
        watching_ = true;
    }
    // Windows open now; the others get the key when they show.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) serveIn(window);
}

void WindowKeys::serveIn(QWidget* window) {
    const auto present = window->actions();
    QList<QKeySequence> own;
    if (takesOwnCommands(window))
        for (const auto& s : served_)
            if (s.owner == Owner::window) {
                if (!present.contains(s.action)) window->addAction(s.action);
                own.append(s.action->shortcut());
            }
    // Two actions on one key in one window would answer neither: the
    // window's own command keeps it.
    for (const auto& s : served_) {
        if (s.owner != Owner::tray) continue;
        const bool wanted = takesTrayKeys(window) && !own.contains(s.action->shortcut());
        if (wanted && !present.contains(s.action))
            window->addAction(s.action);
        else if (!wanted && present.contains(s.action))
            window->removeAction(s.action);
    }
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) serveIn(widget);
    }
    return false;
}

}  // namespace scribwell
