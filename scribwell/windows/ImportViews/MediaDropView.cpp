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

void MediaDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (drop_.enter(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
    update();
}

void MediaDropView::dragLeaveEvent(QDragLeaveEvent*) {
    drop_.leave();
    update();
}

void MediaDropView::dropEvent(QDropEvent* event) {
    bool taken = drop_.drop(event->mimeData()->urls());
    update();
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace scribwell
