/*
 * Paints a QSlider by hand and maps the pointer to a value, leaving the range and value to
 * QSlider. The knob's centre travels from half a knob inside the left edge to half a knob inside
 * the right; the painting and moveTo both rely on that span, so the knob lands under the pointer,
 * give or take the rounding to a whole value.
 */
#include "scribwell/windows/Controls/VeskSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/WheelGuard.h"

namespace scribwell {

VeskSlider::VeskSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The wheel scrolls past the slider; it moves the value only after a
    // click on it.
    WheelGuard::install(this);
}

std::optional<double> VeskSlider::progress() const {
    if (maximum() - minimum() <= 0) return std::nullopt;
    return static_cast<double>(value() - minimum()) / (maximum() - minimum());
}

// A slider 160 wide has 148 of travel, so half way puts the centre at 6 + 74 = 80. An empty range
// rests the knob at the left end.
qreal VeskSlider::knobCentre(qreal width) const {
    qreal usable = std::max<qreal>(0, width - knob);
    return knob / 2.0 + usable * progress().value_or(0);
}

void VeskSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bar spans the knob's travel, so the knob never leaves the widget.
    QRectF bar(knob / 2.0, height() / 2.0 - 2, std::max<qreal>(0, width() - knob), 4);
    QPainterPath track;
    track.addRoundedRect(bar, 2, 2);
    painter.fillPath(track, Brand::fill.on(this));
    if (auto share = progress()) {
        QPainterPath done;
        done.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * *share, bar.height()), 2, 2);
        painter.fillPath(done, Brand::ink.on(this));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::ink.on(this));
    painter.drawEllipse(QPointF(knobCentre(width()), height() / 2.0), knob / 2.0, knob / 2.0);
}

// The reverse of knobCentre: at 160 wide, x 117 is (117 - 6) / 148 = 0.75, which over 0 to 10
// rounds to 8. The travel is at least 1 here because it is a divisor.
void VeskSlider::moveTo(qreal x) {
    qreal usable = std::max<qreal>(1, width() - knob);
    double share = std::clamp((x - knob / 2.0) / usable, 0.0, 1.0);
    setValue(minimum() + static_cast<int>(std::lround(share * (maximum() - minimum()))));
}

void VeskSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QSlider::mousePressEvent(event);
    // Set before the move, so that the jump to the pointer also counts as a drag and sends
    // sliderMoved.
    setSliderDown(true);
    moveTo(event->position().x());
}

void VeskSlider::mouseMoveEvent(QMouseEvent* event) {
    if (isSliderDown()) moveTo(event->position().x());
}

}  // namespace scribwell
