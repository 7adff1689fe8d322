#pragma once
// Fading floating windows in and out. Fades need a compositing window
// manager; without one, or while the desktop asks for less motion, windows
// show, move and hide at once.
#include <QRect>
#include <functional>
#include <optional>

class QWidget;

namespace scribwell {

struct Fade {
    // Shows `window` and brings it to full opacity over `ms`.
    static void in(QWidget* window, int ms, double from = 0.0);
    // Brings `window` to nothing over `ms`, hides it, then runs `done`.
    static void out(QWidget* window, int ms, std::function<void()> done = {});
    // Moves `window` from its frame to `to` while fading to full opacity.
    static void grow(QWidget* window, const QRect& to, int ms);
    // Clips a window to a rounded shape when translucency can't do it.
    static void shape(QWidget* window, qreal radius);
};

}  // namespace scribwell
