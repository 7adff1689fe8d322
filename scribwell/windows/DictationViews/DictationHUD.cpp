/*
 * Shows the state of a dictation in a small pill window near the bottom of the screen under the
 * pointer. One view is made at the first show and reused; show() hands it the content, sizes the
 * window to the text and places it. Microphone levels pushed in become bar heights, and a timer
 * that runs while listening shrinks them between pushes. A second, single-shot timer takes a
 * flashed message down again; show() and hide() both stop it first, so an old flash cannot close a
 * newer pill.
 */
#include "scribwell/windows/DictationViews/DictationHUD.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"

namespace scribwell {

namespace {

constexpr int pillHeight = 44;
constexpr int meterX = 18;
// Bars are 3 wide and start 5 apart; the last has no gap after it, so 7 * 5 - 2 = 33. paintEvent
// repeats the 3 and the 5 as plain numbers: change them together.
constexpr int meterWidth = DictationHUDView::bars * 5 - 2;
constexpr int labelXWithMeter = meterX + meterWidth + 30;  // 63

QString textOf(const DictationHUD::Content& c) {
    switch (c.kind) {
        case DictationHUD::Content::Kind::listening: return localisedQString("Listening…", "Слушаю…");
        case DictationHUD::Content::Kind::transcribing: return localisedQString("Writing it down…", "Записываю…");
        case DictationHUD::Content::Kind::message: break;
    }
    return QString::fromStdString(c.text);
}

}  // namespace

DictationHUDView::DictationHUDView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictation.hud"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("dictation.hud.label"));
    label_->setFont(Fonts::system(13, QFont::Medium));
    label_->setTextFormat(Qt::PlainText);
    resize(200, pillHeight);
    setContent(content_);
}

void DictationHUDView::setContent(const DictationHUD::Content& content) {
    content_ = content;
    label_->setText(textOf(content));
    if (content.kind == DictationHUD::Content::Kind::message) levels_.fill(0);
    // A new text alone brings no resize event, so the label is placed and shortened by a direct
    // call. The handler ignores its argument, which makes null acceptable.
    resizeEvent(nullptr);
    update();
}

int DictationHUDView::preferredWidth() const {
    const bool meter = content_.kind != DictationHUD::Content::Kind::message;
    // Measured from the content, not from the label, whose text may already be cut. The 18 added
    // here against the 14 taken off in resizeEvent leaves the label 4 pixels to spare, so a text
    // is cut only once the pill reaches 460.
    const int text = int(std::ceil(label_->fontMetrics().horizontalAdvance(textOf(content_))));
    return std::clamp(text + (meter ? labelXWithMeter : meterX) + 18, 160, 460);
}

void DictationHUDView::push(float level) {
    // The oldest bar moves to the end and is overwritten there. The square root lifts quiet
    // speech: 0.25 gives 0.5 * 1.4 = 0.7, and a peak of about 0.51 already fills the bar.
    std::rotate(levels_.begin(), levels_.begin() + 1, levels_.end());
    levels_.back() = double(std::min(std::sqrt(std::max(level, 0.0f)) * 1.4f, 1.0f));
    update();
}

void DictationHUDView::settleMeter() {
    for (double& l : levels_) l *= 0.93;
    update();
}

void DictationHUDView::resizeEvent(QResizeEvent*) {
    const bool meter = content_.kind != DictationHUD::Content::Kind::message;
    const int x = meter ? labelXWithMeter : meterX;
    const int w = width() - x - 14;
    label_->setGeometry(x, (pillHeight - 18) / 2, std::max(w, 0), 18);
    // Cut at the end with an ellipsis when the text is wider than the pill.
    const QString full = textOf(content_);
    label_->setText(label_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(w, 0)));
}

void DictationHUDView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), pillHeight / 2.0, pillHeight / 2.0);
    QColor back = Brand::surface.on(this);
    back.setAlphaF(0.94);
    p.fillPath(pill, back);
    p.setPen(QPen(Brand::line.on(this), 1));
    p.drawPath(pill);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, Brand::ink.on(this));
    label_->setPalette(pal);
    if (content_.kind == DictationHUD::Content::Kind::message) return;
    const QColor bar =
        content_.kind == DictationHUD::Content::Kind::listening ? Brand::recording.on(this) : Brand::sub.on(this);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    for (int i = 0; i < bars; ++i) {
        // Bars grow from the middle, up to 22 high; 3 is the least, so silence still shows a row
        // of dots.
        const double h = std::max((pillHeight - 22) * levels_[size_t(i)], 3.0);
        p.drawRoundedRect(QRectF(meterX + 5 * i, (pillHeight - h) / 2, 3, h), 1.5, 1.5);
    }
}

DictationHUD::DictationHUD() {
    hideTimer_.setSingleShot(true);
    QObject::connect(&hideTimer_, &QTimer::timeout, [this] { hide(); });
    meterTimer_.setInterval(50);
    QObject::connect(&meterTimer_, &QTimer::timeout, [this] {
        if (view_) view_->settleMeter();
    });
}

DictationHUD::~DictationHUD() { delete view_; }

void DictationHUD::show(const Content& content) {
    hideTimer_.stop();
    if (!view_) {
        view_ = new DictationHUDView;
        view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
        platform::FloatingWindow::prepare(view_);
    }
    view_->setContent(content);
    showing_ = content;
    const int width = view_->preferredWidth();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QPoint origin(0, 0);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // bottom() is the last row inside the area, hence the + 1. With an area 1040 high from 0,
        // y is 1039 + 1 - 48 - 44 = 948, which leaves 48 free below the pill.
        origin = QPoint(area.center().x() - width / 2, area.bottom() + 1 - 48 - pillHeight);
    }
    view_->setGeometry(origin.x(), origin.y(), width, pillHeight);
    view_->show();
    view_->raise();
    if (content.kind == Content::Kind::listening) {
        if (!meterTimer_.isActive()) meterTimer_.start();
    } else {
        meterTimer_.stop();
    }
}

void DictationHUD::flash(const std::string& text, double seconds) {
    show({Content::Kind::message, text});
    // Started after show(), which would otherwise stop it.
    hideTimer_.start(int(seconds * 1000));
}

void DictationHUD::hide() {
    hideTimer_.stop();
    meterTimer_.stop();
    showing_.reset();
    if (view_) view_->hide();
}

void DictationHUD::push(float level) {
    if (view_) view_->push(level);
}

}  // namespace scribwell
