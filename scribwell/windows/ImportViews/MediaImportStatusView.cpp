/*
 * Shows the state of a media import as a line of text with a progress bar and a cancel button.
 * Each call from the owner changes the state kept in line_, and render() then copies that state to
 * the widgets and lays them out again. The controls stand beside the text when both fit and under
 * it otherwise. The height reported to the parent's layout and the placing of the widgets rest on
 * the same test, so the two have to change together.
 */
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"

#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/WindowMotion.h"
#include "scribwell/windows/Controls/WrappingLabel.h"

namespace scribwell {
namespace {
// A thin rounded track in the line colour with the done part in ink, like
// the processing bar; without a measure, a short segment runs along it (or
// stands in the middle while the desktop asks for less motion).
class ImportBar : public QProgressBar {
public:
    explicit ImportBar(QWidget* parent) : QProgressBar(parent) {
        busy_.setInterval(1000 / 30);
        connect(&busy_, &QTimer::timeout, this, [this] {
            // About 40 ticks of 33 ms make one pass, so the segment crosses the bar in roughly 1.3
            // seconds.
            phase_ = std::fmod(phase_ + 0.025, 1.0);
            QWidget::update();
        });
        // The bar is redrawn as well as synced: once the timer stops, no tick would move the
        // segment to the middle.
        connect(&WindowMotion::shared(), &WindowMotion::changed, this, [this] {
            sync();
            QWidget::update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        qreal r = height() / 2.0;
        QPainterPath track;
        track.addRoundedRect(rect(), r, r);
        painter.fillPath(track, Brand::line.on(this));
        QRectF done;
        // Equal ends of the range stand for "no measure"; this test also keeps the division below
        // from dividing by zero.
        if (maximum() == minimum()) {
            qreal w = width() * 0.3;
            const double at = WindowMotion::shared().reduced() ? 0.5 : phase_;
            // The segment enters from beyond the left edge and leaves past the right. On a bar 86
            // wide it is 25.8 wide and starts at -25.8 for 0, at 30.1 (centred) for 0.5, and nears
            // 86 towards 1.
            done = QRectF((width() + w) * at - w, 0, w, height()).intersected(QRectF(rect()));
        } else {
            double share = double(value() - minimum()) / (maximum() - minimum());
            // A started import shows at least a round dot: on a bar of 86 by 6, a share of 0.01
            // would be 0.86 wide and is drawn 6 wide. Zero, or a value below the minimum, draws
            // nothing.
            if (share > 0) done = QRectF(0, 0, std::max<qreal>(height(), width() * share), height());
        }
        if (!done.isEmpty()) {
            QPainterPath part;
            part.addRoundedRect(done, r, r);
            painter.fillPath(part, Brand::ink.on(this));
        }
    }
    void showEvent(QShowEvent* event) override {
        QProgressBar::showEvent(event);
        sync();
    }
    void hideEvent(QHideEvent* event) override {
        QProgressBar::hideEvent(event);
        busy_.stop();
    }

public:
    // Runs the busy segment only while there is no measure and it shows.
    void sync() {
        if (maximum() == minimum() && isVisible() && !WindowMotion::shared().reduced())
            busy_.start();
        else
            busy_.stop();
    }

private:
    QTimer busy_;
    double phase_ = 0;
};
}  // namespace

namespace {
// Between the text, the bar and the button on one line.
constexpr int spacing = 8;
// Between the text and the bar and button under it.
constexpr int lineGap = 4;
}  // namespace

MediaImportStatusView::MediaImportStatusView(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(MediaImportStatusLine::identifier));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text wraps, so the height depends on the width; without this flag a layout wouldn't ask
    // heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    label_ = new WrappingLabel(QString(), this);
    label_->setObjectName(QStringLiteral("media-import-progress.label"));
    label_->setFont(Fonts::system(11));
    BrandAppearance::tintText(label_, Tone(Brand::sub));
    bar_ = new ImportBar(this);
    bar_->setObjectName(QStringLiteral("media-import-progress.bar"));
    bar_->setTextVisible(false);
    bar_->setFixedSize(86, 6);
    bar_->setRange(0, 1000);
    cancel_ = new VeskButton(QString::fromStdString(MediaImportStatusLine::cancelTitle()), VeskButton::Kind::secondary,
                             VeskButton::Size::small, this);
    cancel_->setObjectName(QStringLiteral("media-import-progress.cancel"));
    cancel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { line_.cancelClicked(); });
    // The owner's onCancel is looked up at the moment of the call, so it may be set or replaced
    // after construction.
    line_.onCancel = [this] {
        if (onCancel) onCancel();
    };
    setVisible(false);
}

QSize MediaImportStatusView::controlsSize() const {
    QSize size;
    for (QWidget* item : {static_cast<QWidget*>(bar_), static_cast<QWidget*>(cancel_)}) {
        // isVisibleTo() tells whether the item would show if this view did, so the measure also
        // holds while the view itself is hidden. With neither item showing, the size stays empty,
        // which the callers test for.
        if (!item->isVisibleTo(this)) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        size.setWidth(size.width() + (size.width() > 0 ? spacing : 0) + hint.width());
        size.setHeight(std::max(size.height(), hint.height()));
    }
    return size;
}

// Tells whether the text at its preferred width fits beside the controls. In a view 400 wide with
// controls 150 wide, the text may take up to 242.
bool MediaImportStatusView::sharesLineAt(int width) const {
    const QSize controls = controlsSize();
    if (controls.isEmpty()) return true;
    return label_->sizeHint().width() <= width - controls.width() - spacing;
}

// Follows the same three cases as arrange(). Stacked, wrapped text 32 high over controls 20 high
// asks for 32 + 4 + 20 = 56.
int MediaImportStatusView::heightForWidth(int width) const {
    const QSize controls = controlsSize();
    if (controls.isEmpty()) return label_->heightForWidth(width);
    if (sharesLineAt(width)) return std::max(label_->sizeHint().height(), controls.height());
    return label_->heightForWidth(width) + lineGap + controls.height();
}

// This width is exactly what sharesLineAt() needs, so the preferred size has everything on one
// line.
QSize MediaImportStatusView::sizeHint() const {
    const QSize controls = controlsSize();
    const int width = label_->sizeHint().width() + (controls.isEmpty() ? 0 : spacing + controls.width());
    return {width, heightForWidth(width)};
}

QSize MediaImportStatusView::minimumSizeHint() const {
    const QSize controls = controlsSize();
    // The wider of the two is enough, not their sum, because the controls can move under the text.
    const int width = std::max(label_->minimumSizeHint().width(), controls.width());
    return {width, std::max(label_->minimumSizeHint().height(), controls.height())};
}

void MediaImportStatusView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void MediaImportStatusView::arrange() {
    const int w = width();
    const QSize controls = controlsSize();
    int controlsTop = 0, controlsHeight = height();
    if (controls.isEmpty()) {
        label_->setGeometry(0, 0, w, height());
    } else if (sharesLineAt(w)) {
        label_->setGeometry(0, 0, w - controls.width() - spacing, height());
    } else {
        // The text on lines of its own; the bar and the button at the end of
        // the line under it, where they stand when all is on one line.
        const int textHeight = label_->heightForWidth(w);
        label_->setGeometry(0, 0, w, textHeight);
        controlsTop = textHeight + lineGap;
        controlsHeight = controls.height();
    }
    // Placed from the right edge inwards, the button first and the bar to its left. A hidden item
    // takes no gap, so a bar on its own ends at the edge. Each is centred in its line: a bar 6
    // high in a line of 24 sits 9 down.
    int x = w;
    for (QWidget* item : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(bar_)}) {
        if (!item->isVisibleTo(this)) continue;
        const QSize hint = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        x -= hint.width();
        item->setGeometry(x, controlsTop + (controlsHeight - hint.height()) / 2, hint.width(), hint.height());
        x -= spacing;
    }
}

// Takes the words for the line; whether the widget then shows is decided by line_.visible in
// render().
void MediaImportStatusView::show(const std::optional<std::string>& note, bool working) {
    line_.show(note, working);
    render();
}

void MediaImportStatusView::update(const MediaImportCoordinator::Update& update) {
    line_.update(update);
    render();
}

void MediaImportStatusView::finish(const MediaImportCoordinator::Result& result) {
    line_.finish(result);
    render();
}

// Brings the widgets in step with line_. Visibility is set before anything is measured, because
// controlsSize() counts just the items that show.
void MediaImportStatusView::render() {
    label_->setText(QString::fromStdString(line_.label));
    if (line_.tooltip) label_->setToolTip(QString::fromStdString(*line_.tooltip));
    cancel_->setVisible(line_.cancelVisible);
    bar_->setVisible(line_.barVisible);
    // A running bar with no measure shows the platform's busy animation.
    if (line_.barIndeterminate && line_.barAnimating)
        bar_->setRange(0, 0);
    else {
        bar_->setRange(0, 1000);
        // The range is in thousandths, so a value of 0.42 becomes 420.
        bar_->setValue(static_cast<int>(std::lround(line_.barValue * 1000)));
    }
    setVisible(line_.visible);
    // Comes after the range and the visibility are set, as both decide whether the timer runs. The
    // cast holds because the constructor makes bar_ an ImportBar.
    static_cast<ImportBar*>(bar_)->sync();
    // The text and what shows beside it decide the height it asks for.
    updateGeometry();
    // Called directly because a resize event comes only when the size changes, and new text or a
    // hidden button can leave it the same.
    arrange();
}

}  // namespace scribwell
