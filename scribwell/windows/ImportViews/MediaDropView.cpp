#include "scribwell/windows/ImportViews/MediaDropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

namespace scribwell {

MediaDropView::MediaDropView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    drop_.onFiles = [this](const std::vector<std::filesystem::path>& files) {
        if (onFiles) onFiles(files);
    };
}

void MediaDropView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (background) painter.fillRect(event->rect(), background->on(this));
    if (drop_.borderWidth > 0) {
        qreal w = drop_.borderWidth;
        painter.setPen(QPen(Brand::accent.on(this), w));
        painter.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
}

namespace {
// A drop is taken as a copy, whatever the source proposes: a file manager
// that proposes a move deletes its file once the drop is accepted, even
// when the import then fails. A source that offers no copy is refused.
bool offersCopy(const QDropEvent& event) { return event.possibleActions().testFlag(Qt::CopyAction); }

void takeAsCopy(QDropEvent& event) {
    event.setDropAction(Qt::CopyAction);
    event.accept();
}
}  // namespace

void MediaDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (offersCopy(*event) && drop_.enter(event->mimeData()->urls())) {
        takeAsCopy(*event);
    } else {
        drop_.leave();
        event->ignore();
    }
    update();
}

void MediaDropView::dragMoveEvent(QDragMoveEvent* event) {
    // A move over the view may carry the source's proposal again.
    if (offersCopy(*event) && drop_.borderWidth > 0)
        takeAsCopy(*event);
    else
        event->ignore();
}

void MediaDropView::dragLeaveEvent(QDragLeaveEvent*) {
    drop_.leave();
    update();
}

void MediaDropView::dropEvent(QDropEvent* event) {
    const bool taken = offersCopy(*event) && drop_.drop(event->mimeData()->urls());
    drop_.leave();
    update();
    if (taken)
        takeAsCopy(*event);
    else
        event->ignore();
}

}  // namespace scribwell
