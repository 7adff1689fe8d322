#pragma once
// A segmented control in two looks: a filled track with the chosen segment
// raised on it, or text tabs with an underline under the chosen one.
#include <QStringList>
#include <QWidget>
#include <vector>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskSegments : public QWidget {
    Q_OBJECT
public:
    enum class Look { track, tabs };

    explicit VeskSegments(QWidget* parent = nullptr);

    Look look() const { return look_; }
    void setLook(Look look);

    void setLabels(const QStringList& labels);
    QStringList labels() const { return labels_; }
    int count() const { return static_cast<int>(labels_.size()); }
    // A fixed width for one segment (0: its label's own width).
    void setSegmentWidth(int index, qreal width);
    // -1 when none is chosen. Setting it sends no signal.
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int index);

    // The segments laid over `boundsWidth`: the natural widths scaled to fill
    // it exactly, or equal shares when they add up to nothing.
    static std::vector<qreal> layoutWidths(const std::vector<qreal>& natural, qreal boundsWidth);
    std::vector<QRectF> segmentRects() const;
    std::vector<qreal> naturalWidths() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user chose a segment (click or arrow keys).
    void segmentChosen(int index);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);
    QFont labelFont(bool chosen) const;

    Look look_ = Look::track;
    QStringList labels_;
    std::vector<qreal> fixedWidths_;
    int selected_ = -1;

    FocusRing focusRing_;
};

}  // namespace scribwell
