#include "WheelInput.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QTest>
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

namespace {
// No sizing of `over` to its items is still to come.
bool sized(QWidget* over) {
    auto* popUp = qobject_cast<QComboBox*>(over);
    if (!popUp || !popUp->view()) return true;
    QObject* list = popUp->view()->window();
    return QAbstractEventDispatcher::instance()->registeredTimers(list).isEmpty();
}
}  // namespace

void turn(QWidget* over, int notches) {
    if (!QTest::qWaitFor([&] { return sized(over); })) ADD_FAILURE() << "the pop-up never took its size";
    // Sized to its items, it is laid out on its page again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* top = over->window();
    const QPoint middle = over->rect().center();
    const QPointF local = over->mapTo(top, middle);
    const QPointF global = over->mapToGlobal(middle);
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), local, global, QPoint(), QPoint(0, -120 * notches),
                                             Qt::NoModifier, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized);
    QCoreApplication::processEvents();
}

}  // namespace wheelinput
