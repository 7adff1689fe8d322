/*
 * Shifts the contents of a tree view to the right by a fixed inset. Cells are moved by a delegate
 * that hands the standard painting and editor placement a changed rectangle, and branch marks by
 * moving the painter. Both take their geometry from the same static helpers, so text, editors and
 * marks stay in step.
 */
#include "scribwell/windows/Controls/VeskOutlineView.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace scribwell {
namespace {
class InsetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem moved = option;
        moved.rect = VeskOutlineView::cellFrame(option.rect);
        QStyledItemDelegate::paint(painter, moved, index);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QStyleOptionViewItem moved = option;
        // The editor gets the same frame as the painted cell, so the text does not jump when
        // editing starts.
        moved.rect = VeskOutlineView::cellFrame(option.rect);
        QStyledItemDelegate::updateEditorGeometry(editor, moved, index);
    }
};
}  // namespace

VeskOutlineView::VeskOutlineView(QWidget* parent) : QTreeView(parent) {
    // The view does not take ownership of a delegate; being its parent is what frees it.
    setItemDelegate(new InsetDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHeaderHidden(true);
}

QRect VeskOutlineView::outlineCellFrame(const QRect& platform, const QRect& row) {
    QRect moved = platform.translated(inset, 0);
    // Centres the mark on the row: 12 high in a row from 40 with height 28, its top is 40 + 14 - 6
    // = 48.
    moved.moveTop(static_cast<int>(row.top() + row.height() / 2.0 - platform.height() / 2.0));
    return moved;
}

QRect VeskOutlineView::cellFrame(const QRect& platform) {
    // The left edge moves in while the right edge stays, and a column narrower than the inset gets
    // width 0 rather than a negative one.
    return QRect(platform.x() + inset, platform.y(), std::max(0, platform.width() - inset), platform.height());
}

void VeskOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    // The mark of each level sits in the last indentation column of the row.
    QRect mark(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
    painter->save();
    // The mark is as high as the row here, so the shift is purely sideways; save and restore keep
    // it from the cells painted afterwards.
    painter->translate(outlineCellFrame(mark, rect).topLeft() - mark.topLeft());
    QTreeView::drawBranches(painter, rect, index);
    painter->restore();
}

}  // namespace scribwell
