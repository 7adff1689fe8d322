/*
 * Lays labels side by side, paints them in one of two looks and turns presses and arrow keys into
 * a choice. Widths run from naturalWidths through layoutWidths to segmentRects, which painting and
 * mouse presses both use, so a press lands on the segment that is drawn there. The chosen index is
 * -1 or a valid position, and fixedWidths_ holds one entry per label. User input goes through
 * choose, which sends the signal; setSelectedSegment changes the same index silently.
 */
#include "scribwell/windows/Controls/VeskSegments.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numeric>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"

namespace scribwell {
namespace {
// Room around a label in its segment when the segment has no fixed width.
constexpr qreal labelPadding = 24;
}

VeskSegments::VeskSegments(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VeskSegments::setLook(Look look) {
    look_ = look;
    updateGeometry();
    update();
}

void VeskSegments::setLabels(const QStringList& labels) {
    labels_ = labels;
    // Fixed widths are cleared with every new set of labels, so setSegmentWidth must be called
    // after this. The entry per label is what lets naturalWidths index without a check.
    fixedWidths_.assign(labels.size(), 0);
    // The choice is kept by position, not by text, and dropped if that position is gone.
    if (selected_ >= count()) selected_ = -1;
    updateGeometry();
    update();
}

void VeskSegments::setSegmentWidth(int index, qreal width) {
    if (index < 0 || index >= count()) return;
    fixedWidths_[index] = width;
    updateGeometry();
    update();
}

void VeskSegments::setSelectedSegment(int index) {
    selected_ = index >= 0 && index < count() ? index : -1;
    update();
}

QFont VeskSegments::labelFont(bool chosen) const {
    if (look_ == Look::tabs) return Fonts::system(14, QFont::Medium);
    return chosen ? Fonts::system(12, QFont::Medium) : Fonts::system(12);
}

std::vector<qreal> VeskSegments::naturalWidths() const {
    std::vector<qreal> widths;
    for (int i = 0; i < count(); ++i) {
        if (fixedWidths_[i] > 0) {
            widths.push_back(fixedWidths_[i]);
            continue;
        }
        // Measured in the chosen font even for the other segments, so that choosing one does not
        // shift its neighbours.
        QFontMetricsF metrics(labelFont(true));
        widths.push_back(std::ceil(metrics.horizontalAdvance(labels_[i])) + labelPadding);
    }
    return widths;
}

// Natural widths of 40, 60 and 100 over 300 pixels become 60, 90 and 150. The same scaling shrinks
// them when room is short, so a fixed width is a proportion rather than a promise in pixels.
std::vector<qreal> VeskSegments::layoutWidths(const std::vector<qreal>& natural, qreal boundsWidth) {
    std::vector<qreal> out(natural.size());
    if (natural.empty()) return out;
    qreal sum = std::accumulate(natural.begin(), natural.end(), 0.0);
    for (size_t i = 0; i < natural.size(); ++i)
        out[i] = sum > 0 ? natural[i] * boundsWidth / sum : boundsWidth / natural.size();
    return out;
}

std::vector<QRectF> VeskSegments::segmentRects() const {
    std::vector<QRectF> rects;
    qreal x = 0;
    for (qreal w : layoutWidths(naturalWidths(), width())) {
        rects.emplace_back(x, 0, w, height());
        x += w;
    }
    return rects;
}

QSize VeskSegments::sizeHint() const {
    auto widths = naturalWidths();
    qreal sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    return {static_cast<int>(std::ceil(sum)), look_ == Look::track ? 28 : 32};
}

void VeskSegments::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look_ == Look::track) {
        QPainterPath track;
        track.addRoundedRect(rect(), 8, 8);
        painter.fillPath(track, Brand::fill.on(this));
    }
    auto rects = segmentRects();
    for (int i = 0; i < count(); ++i) {
        const QRectF& segment = rects[i];
        bool chosen = i == selected_;
        if (look_ == Look::track && chosen) {
            QPainterPath raised;
            // The radius of 6 is the track's 8 less the inset of 2, which keeps the two corners
            // concentric.
            raised.addRoundedRect(segment.adjusted(2, 2, -2, -2), 6, 6);
            painter.fillPath(raised, Brand::surface.on(this));
        }
        QFont font = labelFont(chosen);
        QFontMetricsF metrics(font);
        qreal labelWidth = metrics.horizontalAdvance(labels_[i]);
        qreal labelHeight = metrics.height();
        // Tabs start at the segment's left edge, so their padding falls to the right; they also
        // sit 2 pixels higher to make way for the underline.
        qreal x = look_ == Look::tabs ? segment.left() : segment.center().x() - labelWidth / 2;
        qreal y = segment.center().y() - labelHeight / 2 - (look_ == Look::tabs ? 2 : 0);
        painter.setFont(font);
        painter.setPen((chosen ? Brand::ink : Brand::sub).on(this));
        painter.drawText(QRectF(x, y, labelWidth + 1, labelHeight), Qt::AlignLeft | Qt::AlignVCenter, labels_[i]);
        if (look_ == Look::tabs && chosen) {
            QPainterPath underline;
            underline.addRoundedRect(QRectF(x, segment.bottom() - 2, labelWidth, 2), 1, 1);
            painter.fillPath(underline, Brand::accent.on(this));
        }
    }
    focusRing_.paint(painter, this, look_ == Look::track ? 7 : 4);
}

// The index is stored before the signal goes out, so a receiver that asks selectedSegment gets the
// new one. Choosing the segment already chosen sends the signal again.
void VeskSegments::choose(int index) {
    if (index < 0 || index >= count() || !isEnabled()) return;
    selected_ = index;
    update();
    Q_EMIT segmentChosen(index);
}

void VeskSegments::mousePressEvent(QMouseEvent* event) {
    auto rects = segmentRects();
    // QRectF counts its edges as inside, so a press exactly on a shared edge goes to the left
    // segment, the first one found.
    for (int i = 0; i < count(); ++i)
        if (rects[i].contains(event->position())) {
            choose(i);
            return;
        }
}

// With nothing chosen, an arrow either way picks the first segment; at the ends the index stays
// put. With no labels, choose turns away the index worked out here.
void VeskSegments::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)
        choose(std::max(0, selected_ - 1));
    else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down)
        choose(std::min(count() - 1, selected_ + 1));
    else
        QWidget::keyPressEvent(event);
}

void VeskSegments::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QWidget::focusInEvent(event);
}

void VeskSegments::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QWidget::focusOutEvent(event);
}

}  // namespace scribwell
