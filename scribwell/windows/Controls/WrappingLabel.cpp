/*
 * Measures and paints a label's text through one layout routine, so that the height asked for, the
 * line count and the painted lines agree for the same width and font. QLabel still holds the text,
 * font and alignment, but its own painting is replaced. The text is laid out afresh on each call,
 * and nothing is kept between calls.
 */
#include "scribwell/windows/Controls/WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace scribwell {
namespace {
// Lays the text out in lines `width` wide; returns the height they take.
qreal layOut(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins wider than the label would leave a negative width; a line gets at least 1.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}
}  // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    // heightForWidth takes and returns sizes with the margins in them, so they go on for the call
    // and come off again before grownBy adds them once. Text 100 wide with margins of 4 is laid
    // out at 108 less 8.
    return QSize(width, heightForWidth(width + m.left() + m.right()) - m.top() - m.bottom()).grownBy(m);
}

QSize WrappingLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("MMMM")), fontMetrics().height()).grownBy(m);
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // An empty text is measured as a space, so the label keeps the height of one line.
    QTextLayout layout(text().isEmpty() ? QStringLiteral(" ") : text(), font());
    const qreal height = layOut(layout, width - m.left() - m.right());
    return static_cast<int>(std::ceil(height)) + m.top() + m.bottom();
}

int WrappingLabel::linesAt(int width) const {
    const QMargins m = contentsMargins();
    QTextLayout layout(text(), font());
    layOut(layout, width - m.left() - m.right());
    return layout.lineCount();
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    const QRect room = contentsRect();
    QTextLayout layout(text(), font());
    const qreal height = layOut(layout, room.width());
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // Placed as the label's alignment says, vertically; lines start at the left.
    qreal top = room.top();
    if (alignment() & Qt::AlignVCenter) top += (room.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom) top += room.height() - height;
    layout.draw(&painter, QPointF(room.left(), top));
}

}  // namespace scribwell
