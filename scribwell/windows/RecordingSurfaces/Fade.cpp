/*
 * Shows, hides and moves windows by animating their opacity and geometry. The animated calls first
 * ask fades() and, when it says no, jump straight to the end state, so callers need no second
 * path. The animations belong to their window and delete themselves when they stop, so nothing is
 * kept here between calls.
 */
#include "scribwell/windows/RecordingSurfaces/Fade.h"

#include <QParallelAnimationGroup>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QWidget>

#include "platform/desktop/FloatingWindow.h"
#include "scribwell/windows/Controls/WindowMotion.h"

namespace scribwell {
namespace {
// Fades need a compositing window manager, and the desktop not asking for
// less motion.
bool fades() { return platform::FloatingWindow::compositing() && !WindowMotion::shared().reduced(); }
}  // namespace

void Fade::in(QWidget* window, int ms, double from) {
    if (!fades()) {
        window->setWindowOpacity(1.0);
        window->show();
        return;
    }
    window->setWindowOpacity(from);
    window->show();
    auto* fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setDuration(ms);
    fade->setStartValue(from);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void Fade::out(QWidget* window, int ms, std::function<void()> done) {
    if (!fades()) {
        window->hide();
        // Without a fade, done runs before out() returns; otherwise it runs later from the event
        // loop, so a caller must cope with both.
        if (done) done();
        return;
    }
    auto* fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setDuration(ms);
    fade->setEndValue(0.0);
    // With window as the context object, the connection ends when the window is destroyed, so the
    // lambda isn't run for a window that is gone.
    QObject::connect(fade, &QAbstractAnimation::finished, window, [window, done] {
        window->hide();
        if (done) done();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void Fade::grow(QWidget* window, const QRect& to, int ms) {
    if (!fades()) {
        window->setGeometry(to);
        window->setWindowOpacity(1.0);
        window->show();
        return;
    }
    window->setWindowOpacity(0.6);
    window->show();
    auto* group = new QParallelAnimationGroup(window);
    auto* move = new QPropertyAnimation(window, "geometry", group);
    move->setDuration(ms);
    move->setEndValue(to);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    auto* fade = new QPropertyAnimation(window, "windowOpacity", group);
    fade->setDuration(ms);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(move);
    group->addAnimation(fade);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void Fade::shape(QWidget* window, qreal radius) {
    if (platform::FloatingWindow::compositing()) {
        window->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(window->rect()), radius, radius);
    // The mask is made from the window's present size, so call this after sizing the window and
    // again if the size changes.
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace scribwell
