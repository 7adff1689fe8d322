/*
 * Paints a rounded fill and, if one is set, a border over it; each setter stores its value and
 * asks for a repaint.
 */
#include "scribwell/windows/Controls/VeskSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace scribwell {

VeskSurface::VeskSurface(const Tone& fill, qreal radius, const std::optional<Tone>& border, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), border_(border) {}

void VeskSurface::setFill(const Tone& fill) {
    fill_ = fill;
    update();
}

void VeskSurface::setRadius(qreal radius) {
    radius_ = radius;
    update();
}

void VeskSurface::setBorder(const std::optional<Tone>& border) {
    border_ = border;
    update();
}

void VeskSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A one-pixel pen straddles its path, so the half-pixel inset puts the whole line inside the
    // widget, on its outermost pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(shape, fill_.on(this));
    if (border_) painter.strokePath(shape, QPen(border_->on(this), 1));
}

}  // namespace scribwell
