#pragma once
// The row of the recordings window's lists and of its folder tree: its
// content, and the selection drawn as a rounded fill 6 pixels in from each
// side that starts below the row's heading, so a heading is never
// highlighted.
#include <QWidget>

namespace scribwell {

class RecordingRowView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal radius = 10;
    static constexpr qreal sideInset = 6;

    explicit RecordingRowView(QWidget* content = nullptr, QWidget* parent = nullptr);

    int headingInset() const { return headingInset_; }
    void setHeadingInset(int inset);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QWidget* content() const { return content_; }

    // Where the selection is drawn in a row of `size`.
    static QRectF selectionRect(const QSize& size, int headingInset);
    // Draws the selection of a row occupying `row`.
    static void paintSelection(class QPainter& painter, const QRect& row, int headingInset, const QWidget* look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
    int headingInset_ = 0;
    bool selected_ = false;
};

}  // namespace scribwell
