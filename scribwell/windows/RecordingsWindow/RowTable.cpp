/*
 * Places rows of differing heights by their running offsets and keeps widgets only for those
 * crossing the viewport. Scrolling, resizing and new rows all end in one layout pass, which drops
 * the views that left, builds those that entered and moves the rest. Mouse events are caught by a
 * filter on each row view and its children, which finds the row by a property and queues the
 * choice, so a handler may replace the rows freely.
 */
#include "scribwell/windows/RecordingsWindow/RowTable.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "scribwell/windows/Controls/VeskScrollStyle.h"
#include "scribwell/windows/RecordingsWindow/RecordingRowView.h"

namespace scribwell {

RowTable::RowTable(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(24);
    VeskScrollStyle::apply(this);
}

RowTable::~RowTable() = default;

void RowTable::setRows(std::vector<Row> rows) {
    rows_ = std::move(rows);
    // The selection is an index, not tied to a row's content: it stays at the same position while
    // that position exists.
    if (selected_ >= count()) selected_ = -1;
    reloadData();
}

void RowTable::reloadData() {
    for (auto& [row, view] : live_) delete view;
    live_.clear();
    tops_.assign(rows_.size() + 1, 0);
    // Heights 40, 60 and 40 with a heading of 20 on the second row give tops 0, 40, 120 and 160;
    // the last entry is the total.
    for (size_t i = 0; i < rows_.size(); ++i) tops_[i + 1] = tops_[i] + rows_[i].height + rows_[i].heading;
    updateScrollRange();
    layoutRows();
}

int RowTable::totalHeight() const { return tops_.empty() ? 0 : tops_.back(); }

int RowTable::rowTop(int row) const { return row >= 0 && row < count() ? tops_[row] : 0; }

void RowTable::updateScrollRange() {
    int visible = viewport()->height();
    verticalScrollBar()->setPageStep(std::max(1, visible));
    // A total of 1000 in a viewport of 300 scrolls from 0 to 700; rows that all fit leave the
    // range at 0.
    verticalScrollBar()->setRange(0, std::max(0, totalHeight() - visible));
}

std::vector<int> RowTable::visibleRows() const {
    std::vector<int> out;
    for (const auto& [row, view] : live_) out.push_back(row);
    return out;
}

RecordingRowView* RowTable::rowView(int row) const {
    auto it = live_.find(row);
    return it == live_.end() ? nullptr : it->second;
}

void RowTable::layoutRows() {
    // The clamps below need at least one row. No view is left over here, as reloadData has already
    // deleted them.
    if (rows_.empty()) return;
    int offset = verticalScrollBar()->value();
    int visible = std::max(1, viewport()->height());
    // The first row whose bottom is below the top edge, to the last whose
    // top is above the bottom edge.
    int first = static_cast<int>(std::upper_bound(tops_.begin() + 1, tops_.end(), offset) - (tops_.begin() + 1));
    // With tops 0, 40, 120, 160, an offset of 40 and a height of 80, both searches give row 1:
    // rows that merely touch an edge get no view.
    int last = static_cast<int>(std::lower_bound(tops_.begin(), tops_.end() - 1, offset + visible) - tops_.begin()) - 1;
    first = std::clamp(first, 0, count() - 1);
    last = std::clamp(last, first, count() - 1);
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first < first || it->first > last) {
            delete it->second;
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    int width = viewport()->width();
    for (int row = first; row <= last; ++row) {
        RecordingRowView* view = rowView(row);
        if (!view) {
            const Row& r = rows_[row];
            view = new RecordingRowView(r.view ? r.view() : new QWidget, viewport());
            view->setHeadingInset(r.heading);
            view->setSelected(keepsSelection && row == selected_);
            view->installEventFilter(this);
            // Children receive the mouse events themselves, so each needs the filter too. Only
            // those the builder has made by now are covered.
            for (QWidget* child : view->findChildren<QWidget*>()) child->installEventFilter(this);
            view->setProperty("row", row);
            live_[row] = view;
            view->show();
        }
        // Done for kept views as well, since the offset or the width may have changed.
        view->setGeometry(0, tops_[row] - offset, width, rows_[row].height + rows_[row].heading);
    }
}

void RowTable::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layoutRows();
}

// The row views are moved one by one, so the deltas are not needed: the layout reads the scroll
// bar's new value.
void RowTable::scrollContentsBy(int, int) { layoutRows(); }

void RowTable::selectRow(int row) {
    selected_ = row >= 0 && row < count() ? row : -1;
    // Rows out of view need nothing here; they read the selection when their view is made.
    for (auto& [r, view] : live_) view->setSelected(keepsSelection && r == selected_);
}

void RowTable::scrollToRow(int row) {
    if (row < 0 || row >= count()) return;
    int top = tops_[row], bottom = tops_[row + 1];
    int offset = verticalScrollBar()->value(), visible = viewport()->height();
    // Moves no further than needed: with a viewport of 300 at offset 0, a row from 280 to 340
    // scrolls to 40, and a row fully in view does not scroll.
    if (top < offset)
        verticalScrollBar()->setValue(top);
    else if (bottom > offset + visible)
        verticalScrollBar()->setValue(bottom - visible);
    layoutRows();
}

void RowTable::choose(int row) {
    if (row < 0 || row >= count()) return;
    if (keepsSelection) {
        selectRow(row);
    } else {
        selectRow(-1);
        if (rows_[row].open) rows_[row].open();
    }
    // Runs in both modes, after the row's own `open` when no selection is kept.
    if (onChoose) onChoose(row);
}

void RowTable::keyPressEvent(QKeyEvent* event) {
    if (keepsSelection && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && count() > 0) {
        // With nothing selected, either arrow picks row 0. At the ends the clamp gives the
        // selected row again, which is scrolled into view but not chosen twice.
        int row = selected_ < 0 ? 0 : std::clamp(selected_ + (event->key() == Qt::Key_Down ? 1 : -1), 0, count() - 1);
        scrollToRow(row);
        if (row != selected_) choose(row);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool RowTable::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    QEvent::Type type = event->type();
    if (!widget || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
                    type != QEvent::MouseButtonDblClick && type != QEvent::ContextMenu))
        return QAbstractScrollArea::eventFilter(watched, event);
    // The row a click landed in: the row view itself or one of its children.
    QWidget* at = widget;
    while (at && !at->property("row").isValid()) at = at->parentWidget();
    if (!at) return QAbstractScrollArea::eventFilter(watched, event);
    int row = at->property("row").toInt();
    if (type == QEvent::ContextMenu) {
        auto* context = static_cast<QContextMenuEvent*>(event);
        if (row < count() && rows_[row].menu) {
            // The local pointer holds the menu until exec returns. A row with a menu builder never
            // falls back to onContextMenu, even when the builder returns none.
            if (auto menu = rows_[row].menu()) menu->exec(context->globalPos());
        } else if (onContextMenu)
            onContextMenu(row, context->globalPos());
        return true;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A button inside a row keeps its own clicks.
    if (mouse->button() != Qt::LeftButton || qobject_cast<QAbstractButton*>(widget)) return false;
    // Taken here so the content does not act on it; the choice waits for the release.
    if (type == QEvent::MouseButtonPress) return true;
    // Qt sends the first click's release before this event, so that choice is queued ahead of the
    // activation.
    if (type == QEvent::MouseButtonDblClick) {
        if (onActivate) {
            QPointer<RowTable> self(this);
            QMetaObject::invokeMethod(
                this, [self, row] {
                    if (self && self->onActivate) self->onActivate(row);
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    // Dragging off the pressed widget before letting go cancels the choice.
    if (!widget->rect().contains(mouse->position().toPoint())) return true;
    setFocus(Qt::MouseFocusReason);
    // Choosing may rebuild the rows, this one included: not while it is
    // still handling the click.
    QPointer<RowTable> self(this);
    QMetaObject::invokeMethod(
        this, [self, row] {
            if (self) self->choose(row);
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace scribwell
