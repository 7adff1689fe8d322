/*
 * Draws a combo box as a flat rounded button, while QComboBox still keeps the items, the choice
 * and the list. One title box, worked out from the widget's size and font, serves both the
 * painting and the test for a cut title, so the tip and the ellipsis agree. The size hints and the
 * painting read the same small flag, so a change to it asks for a new layout as well as a repaint.
 */
#include "scribwell/windows/Controls/VeskPopUp.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/WheelGuard.h"

namespace scribwell {

VeskPopUp::VeskPopUp(QWidget* parent) : QComboBox(parent) {
    setFont(Fonts::system(13));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Items added or renamed later widen the pop-up too, so that a new
    // folder's name is not cut where there is room for it.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The wheel scrolls past a closed pop-up; it changes the choice only
    // after a click on it.
    WheelGuard::install(this);
}

void VeskPopUp::setSmall(bool small) {
    small_ = small;
    setFont(Fonts::system(small ? 12 : 13));
    updateGeometry();
    update();
}

// The title starts 10 pixels in and leaves 22 at the right for the chevron: a pop-up 120 wide has
// 88 for its title. Below 32 the width is held at 0, which paintEvent takes as no title to draw.
QRectF VeskPopUp::titleRect(const QSizeF& size) const {
    qreal lineHeight = std::ceil(QFontMetricsF(font()).height());
    return QRectF(10, (size.height() - lineHeight) / 2, std::max<qreal>(0, size.width() - 32), lineHeight);
}

bool VeskPopUp::titleCut() const {
    const QRectF title = titleRect(size());
    return !currentText().isEmpty() && QFontMetricsF(font()).horizontalAdvance(currentText()) > title.width();
}

bool VeskPopUp::event(QEvent* event) {
    // A tip set by the owner wins: that case goes on to QComboBox with the other events.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && titleCut()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), currentText(), this);
        return true;
    }
    return QComboBox::event(event);
}

// Measures all the items, not just the chosen one, so the width holds still as the choice changes.
// The 42 pixels added give the title box 10 more than the widest item needs.
QSize VeskPopUp::sizeHint() const {
    QFontMetricsF metrics(font());
    qreal widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    return {static_cast<int>(std::ceil(widest)) + 42, small_ ? 28 : 30};
}

QSize VeskPopUp::minimumSizeHint() const { return {42, small_ ? 28 : 30}; }

void VeskPopUp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal radius = small_ ? 8 : 10;
    QPainterPath shape;
    shape.addRoundedRect(rect(), radius, radius);
    QColor fill = Brand::fill.on(this);
    // This replaces whatever alpha the tone came with.
    fill.setAlphaF(isEnabled() ? 1.0f : 0.5f);
    painter.fillPath(shape, fill);
    QRectF title = titleRect(size());
    if (title.width() > 0) {
        painter.setFont(font());
        painter.setPen((isEnabled() ? Brand::ink : Brand::sub).on(this));
        QString text = QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, title.width());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    qreal side = Symbols::sideForPointSize(10);
    QImage chevron = Symbols::image(QStringLiteral("chevron.up.chevron.down"), side, devicePixelRatioF());
    // Without the image the pop-up is still drawn, only with no chevron.
    if (!chevron.isNull()) {
        QRectF where(width() - 9 - side, (height() - side) / 2, side, side);
        painter.drawImage(where, Symbols::tinted(chevron, Brand::sub.on(this)));
    }
    focusRing_.paint(painter, this, radius - 1);
}

void VeskPopUp::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QComboBox::focusInEvent(event);
}

void VeskPopUp::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QComboBox::focusOutEvent(event);
}

}  // namespace scribwell
