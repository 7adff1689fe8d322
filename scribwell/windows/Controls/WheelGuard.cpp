#include "scribwell/windows/Controls/WheelGuard.h"

#include <QFocusEvent>
#include <QWheelEvent>
#include <QWidget>

namespace scribwell {

WheelGuard::WheelGuard(QWidget* control) : QObject(control), control_(control) {}

void WheelGuard::install(QWidget* control) {
    if (control->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

bool WheelGuard::takesWheel(const QWidget* control) {
    auto* guard = control->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly);
    return !guard || (guard->clicked_ && control->hasFocus());
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_) return false;
    switch (event->type()) {
        case QEvent::FocusIn: {
            // A pop-up list opening and closing, or the window losing and
            // regaining the focus, leaves the control as the click left it.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) break;
            clicked_ = reason == Qt::MouseFocusReason;
            break;
        }
        case QEvent::FocusOut: {
            // The user moved the focus on (the control no longer has it, so
            // the wheel passes by anyway; coming back it needs a new click).
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason)
                clicked_ = false;
            break;
        }
        case QEvent::MouseButtonPress:
            // Also a click on a control that has the focus already.
            clicked_ = true;
            break;
        case QEvent::Wheel:
            if (takesWheel(control_)) break;
            // Left unaccepted, the turn goes on to what holds the control:
            // the page scrolls.
            event->ignore();
            return true;
        default:
            break;
    }
    return false;
}

}  // namespace scribwell
