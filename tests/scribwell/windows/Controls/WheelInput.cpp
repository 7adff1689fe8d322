#include "WheelInput.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

// The window system's way into Qt (exported by Qt Gui, not among its
// public headers): events queued here arrive as a user's do.
class QWindowSystemInterface {
public:
    static bool handleWheelEvent(QWindow* window, const QPointF& local, const QPointF& global, QPoint pixelDelta,
                                 QPoint angleDelta, Qt::KeyboardModifiers mods, Qt::ScrollPhase phase,
                                 Qt::MouseEventSource source);
};

namespace wheelinput {

void turn(QWidget* over, int notches) {
    QWidget* top = over->window();
    const QPoint middle = over->rect().center();
    const QPointF local = over->mapTo(top, middle);
    const QPointF global = over->mapToGlobal(middle);
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), local, global, QPoint(), QPoint(0, -120 * notches),
                                             Qt::NoModifier, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized);
    QCoreApplication::processEvents();
}

}  // namespace wheelinput
