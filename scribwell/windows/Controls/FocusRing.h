#pragma once
// Controls draw their focus ring only when the keyboard moved the focus to
// them, not after a click or when a window opens.
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

class FocusRing {
public:
    void focusIn(const QFocusEvent* event) {
        visible_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    }
    void focusOut() { visible_ = false; }
    bool visible() const { return visible_; }

    // Draws the ring inside the widget's bounds, rounded with `radius`,
    // while the widget has the keyboard's focus.
    void paint(QPainter& painter, const QWidget* widget, qreal radius) const {
        if (!visible_ || !widget->hasFocus()) return;
        QColor ring = Brand::accent.on(widget);
        ring.setAlphaF(0.45f);
        painter.save();
        painter.setOpacity(1.0);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), radius, radius);
        painter.restore();
    }

private:
    bool visible_ = false;
};

}  // namespace scribwell
