/*
 * Draws a line edit on a rounded fill of its own while leaving text, cursor and editing to
 * QLineEdit. The base's frame is off and its background clear, so each repaint lays down the fill
 * and the focus ring first and then lets QLineEdit paint the text on top. Focus events reach the
 * ring before the base class handles them. The text margins are set again after a resize or a font
 * change.
 */
#include "scribwell/windows/Controls/VeskField.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"

namespace scribwell {

VeskField::VeskField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(Fonts::system(13));
    QPalette clear = palette();
    // QLineEdit paints after the rounded fill, so an opaque base colour would cover it.
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    BrandAppearance::tintText(this, Tone(Brand::ink));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    placeText();
}

QRectF VeskField::textRect(const QRectF& bounds, const QFont& font, bool wraps) {
    if (wraps) return bounds.adjusted(10, 7, -10, -7);
    QFontMetricsF metrics(font);
    // Rounded up to whole units: with a line height of 16, bounds of 200 × 30 at the origin give a
    // text rectangle at (10, 7) of 180 × 16.
    qreal lineHeight = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    return QRectF(bounds.x() + 10, bounds.y() + (bounds.height() - lineHeight) / 2, bounds.width() - 20, lineHeight);
}

QSize VeskField::sizeHint() const { return {QLineEdit::sizeHint().width(), 30}; }
QSize VeskField::minimumSizeHint() const { return {QLineEdit::minimumSizeHint().width(), 30}; }

void VeskField::placeText() {
    // The editor keeps its one line centred vertically; its own margin of 2
    // and these 8 put the text 10 from each side, where it is drawn.
    setTextMargins(8, 0, 8, 0);
}

void VeskField::resizeEvent(QResizeEvent* event) {
    placeText();
    QLineEdit::resizeEvent(event);
}

void VeskField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) placeText();
    QLineEdit::changeEvent(event);
}

void VeskField::paintEvent(QPaintEvent* event) {
    {
        // This painter must be gone before QLineEdit::paintEvent opens its own on the same widget,
        // hence the inner block.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(rect(), 8, 8);
        painter.fillPath(shape, Brand::fill.on(this));
        focusRing_.paint(painter, this, 7);
    }
    QLineEdit::paintEvent(event);
}

VeskSecureField::VeskSecureField(QWidget* parent) : VeskField(parent) { setEchoMode(QLineEdit::Password); }

void VeskField::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QLineEdit::focusInEvent(event);
}

void VeskField::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QLineEdit::focusOutEvent(event);
}

}  // namespace scribwell
