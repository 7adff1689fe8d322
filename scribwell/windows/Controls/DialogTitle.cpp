#include "scribwell/windows/Controls/DialogTitle.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>
#include <algorithm>

namespace scribwell {
namespace {
// A frame's icon and its three buttons, with the gaps around the title.
constexpr int frameControls = 120;
// What is left of a screen beside a dialog as wide as it can be.
constexpr int screenMargin = 16;

// Holds a message box at a width. The box sizes itself afresh each time it
// shows and each time its look changes (when it also lays itself out anew),
// so the width is put back after each.
class WidthKeeper final : public QObject {
public:
    WidthKeeper(QMessageBox* box, int width) : QObject(box), box_(box), width_(width) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize) && !keeping_ &&
            box_->width() < width_) {
            keeping_ = true;
            int height = box_->height();
            if (QLayout* layout = box_->layout(); layout && layout->hasHeightForWidth())
                height = std::max(layout->totalHeightForWidth(width_), layout->totalMinimumSize().height());
            box_->setFixedSize(width_, height);
            keeping_ = false;
        }
        return false;
    }

private:
    QMessageBox* box_;
    int width_;
    bool keeping_ = false;
};
}  // namespace

QString DialogTitle::framed(const QString& title) {
    const QString name = QGuiApplication::applicationDisplayName();
    if (name.isEmpty() || title.endsWith(name)) return title.isEmpty() ? name : title;
    return title.isEmpty() ? name : title + QStringLiteral(" \u2014 ") + name;
}

int DialogTitle::frameWidth(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(framed(title)) + frameControls;
}

void DialogTitle::fit(QWidget* dialog) {
    if (!dialog) return;
    int wanted = frameWidth(dialog->windowTitle());
    if (QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen())
        wanted = std::min(wanted, screen->availableGeometry().width() - screenMargin);
    if (auto* message = qobject_cast<QMessageBox*>(dialog)) {
        new WidthKeeper(message, wanted);
        return;
    }
    QLayout* layout = dialog->layout();
    auto* box = qobject_cast<QBoxLayout*>(layout);
    auto* grid = qobject_cast<QGridLayout*>(layout);
    if ((box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop)) || grid) {
        // An empty line as wide as the title needs: the layout keeps that
        // width, and its own minimum where that is wider.
        const QMargins margins = layout->contentsMargins() + dialog->contentsMargins();
        auto* room = new QSpacerItem(std::max(0, wanted - margins.left() - margins.right()), 0, QSizePolicy::Fixed,
                                     QSizePolicy::Fixed);
        if (grid)
            grid->addItem(room, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        else
            box->addItem(room);
        return;
    }
    dialog->setMinimumWidth(std::max(dialog->minimumWidth(), wanted));
}

}  // namespace scribwell
