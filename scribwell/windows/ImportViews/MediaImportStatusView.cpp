#include "scribwell/windows/ImportViews/MediaImportStatusView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/WindowMotion.h"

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
            phase_ = std::fmod(phase_ + 0.025, 1.0);
            QWidget::update();
        });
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
        if (maximum() == minimum()) {
            qreal w = width() * 0.3;
            const double at = WindowMotion::shared().reduced() ? 0.5 : phase_;
            done = QRectF((width() + w) * at - w, 0, w, height()).intersected(QRectF(rect()));
        } else {
            double share = double(value() - minimum()) / (maximum() - minimum());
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

MediaImportStatusView::MediaImportStatusView(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(MediaImportStatusLine::identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = new TruncatingLabel(QString(), this, Qt::ElideMiddle);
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
    line_.onCancel = [this] {
        if (onCancel) onCancel();
    };
    row->addWidget(label_, 1, Qt::AlignVCenter);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    setVisible(false);
}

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
        bar_->setValue(static_cast<int>(std::lround(line_.barValue * 1000)));
    }
    setVisible(line_.visible);
    static_cast<ImportBar*>(bar_)->sync();
}

}  // namespace scribwell
