/*
 * Paints a list row's selection behind the one content widget it hosts. The setters store what
 * paintEvent reads and ask for a repaint, while the two static functions hold the geometry and
 * drawing, so they also work without a row widget.
 */
#include "scribwell/windows/RecordingsWindow/RecordingRowView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

RecordingRowView::RecordingRowView(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    if (content_) stack->addWidget(content_);
}

void RecordingRowView::setHeadingInset(int inset) {
    headingInset_ = inset;
    update();
}

void RecordingRowView::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QRectF RecordingRowView::selectionRect(const QSize& size, int headingInset) {
    // With the inset of 6, a 300 by 82 row under a heading of 28 gives x 6, y 28, width 288,
    // height 54. The clamps keep a tiny row from yielding a negative size.
    return QRectF(sideInset, headingInset, std::max<qreal>(0, size.width() - 2 * sideInset),
                  std::max(0, size.height() - headingInset));
}

void RecordingRowView::paintSelection(QPainter& painter, const QRect& row, int headingInset, const QWidget* look) {
    QRectF area = selectionRect(row.size(), headingInset).translated(row.topLeft());
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Brand::fill.on(look));
    painter.restore();
}

void RecordingRowView::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter painter(this);
    paintSelection(painter, rect(), headingInset_, this);
}

}  // namespace scribwell
