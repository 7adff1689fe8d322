/*
 * Draws a tinted picture, over a faint wash while the pointer is inside or the button is held
 * down. Pointer events record the hovering state and ask for a repaint before they call onPointer,
 * so its handler already sees the new state.
 */
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "scribwell/windows/Controls/Symbols.h"

namespace scribwell {

HintedButton::HintedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setFixedSize(size_);
}

void HintedButton::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void HintedButton::setTint(const Tone& tint) {
    tint_ = tint;
    update();
}

void HintedButton::setFixedButtonSize(const QSize& size) {
    // size_ is kept in step because sizeHint() returns it.
    size_ = size;
    setFixedSize(size);
}

void HintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_ || isDown()) {
        QColor wash = Brand::ink.on(this);
        wash.setAlphaF(isDown() ? 0.16f : 0.09f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 0, -1, 0), 7, 7);
        painter.fillPath(shape, wash);
    }
    if (picture_.isNull()) return;
    // The device-independent size keeps a picture made for a dense screen at its intended size: 40
    // pixels at ratio 2 take 20 here, and in a 26-wide button start at x = 3.
    QSizeF size = picture_.deviceIndependentSize();
    QRectF where((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter.drawImage(where, Symbols::tinted(picture_, tint_.on(this)));
}

void HintedButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    if (onPointer) onPointer(true);
    QAbstractButton::enterEvent(event);
}

void HintedButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    if (onPointer) onPointer(false);
    QAbstractButton::leaveEvent(event);
}

}  // namespace scribwell
