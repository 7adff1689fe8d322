/*
 * Gives a splitter one-pixel dividers painted in a single tone, which the view holds and its
 * handles look up.
 */
#include "scribwell/windows/Controls/VeskSplitView.h"

#include <QPainter>
#include <QSplitterHandle>

namespace scribwell {
namespace {
// Reads the tone from the view at each paint and keeps no copy, so setSeam has only to ask for a
// repaint. The view is also the handle's parent, so the pointer lasts as long as the handle.
class SeamHandle : public QSplitterHandle {
public:
    SeamHandle(Qt::Orientation orientation, VeskSplitView* parent) : QSplitterHandle(orientation, parent), view_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), view_->seam().on(this));
    }

private:
    VeskSplitView* view_;
};
}  // namespace

VeskSplitView::VeskSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    setHandleWidth(1);
    setChildrenCollapsible(false);
}

void VeskSplitView::setSeam(const Tone& seam) {
    seam_ = seam;
    for (int i = 0; i < count(); ++i)
        if (auto* h = handle(i)) h->update();
}

QSplitterHandle* VeskSplitView::createHandle() { return new SeamHandle(orientation(), this); }

}  // namespace scribwell
