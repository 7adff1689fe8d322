#pragma once
// A tree whose cells and disclosure marks sit 8 pixels further in, the
// marks centred on their rows.
#include <QTreeView>

namespace scribwell {

class VeskOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int inset = 8;

    explicit VeskOutlineView(QWidget* parent = nullptr);

    // The disclosure mark's frame: the platform's moved right by the inset
    // and centred vertically on the row.
    static QRect outlineCellFrame(const QRect& platform, const QRect& row);
    // A cell's frame: the platform's moved right by the inset and that much
    // narrower.
    static QRect cellFrame(const QRect& platform);

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

}  // namespace scribwell
