#include "scribwell/windows/Controls/LevelMeter.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "scribwell/windows/Controls/AnimationClock.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/WindowMotion.h"

namespace scribwell {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    heights_.fill(resting);
    connect(&WindowMotion::shared(), &WindowMotion::changed, this, [this] {
        followState();
        update();
    });
}

void LevelMeter::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    followState();
    update();
}

void LevelMeter::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    update();
}

void LevelMeter::start() {
    if (started_) return;
    started_ = true;
    watchWindow();
    followState();
}

void LevelMeter::watchWindow() {
    QWidget* top = window();
    if (top == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = top;
    if (top != this) top->installEventFilter(this);
}

bool LevelMeter::onScreen() const {
    // A window minimised while shown hides its children, but one shown
    // minimised, or minimised on some platforms, leaves them visible:
    // its state says it.
    return isVisible() && !window()->isMinimized();
}

bool LevelMeter::atRest() const {
    return std::all_of(heights_.begin(), heights_.end(), [](qreal h) { return h == resting; });
}

void LevelMeter::followState() {
    auto& clock = AnimationClock::shared();
    if (started_ && (active_ || !atRest()) && onScreen() && !WindowMotion::shared().reduced()) {
        if (!clock.follows(this)) clock.follow(this, [this] { step(); });
    } else {
        clock.leave(this);
    }
}

void LevelMeter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    followState();
}

bool LevelMeter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange) followState();
    return QWidget::eventFilter(watched, event);
}

void LevelMeter::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    AnimationClock::shared().leave(this);
}

void LevelMeter::stop() {
    started_ = false;
    AnimationClock::shared().leave(this);
}

bool LevelMeter::isRunning() const { return started_; }

bool LevelMeter::isTicking() const { return AnimationClock::shared().follows(this); }

LevelMeter::Heights LevelMeter::pose(double t, bool active) {
    Heights target;
    for (int i = 0; i < 5; ++i) {
        target[i] = resting;
        if (active) {
            double swing = (std::sin(0.37 * t + i) + std::sin(0.9 * t + 1.7 * i)) * 0.25 + 0.5;
            target[i] = std::clamp((1 - std::abs(i - 2) / 5.0) * swing + 0.15, 0.3, 1.0);
        }
    }
    return target;
}

LevelMeter::Heights LevelMeter::nextHeights(const Heights& current, double t, bool active) {
    const Heights target = pose(t, active);
    Heights next;
    for (int i = 0; i < 5; ++i) {
        next[i] = current[i] + (target[i] - current[i]) * 0.5;
        // Sinking back, a bar within a thousandth of its rest is at rest: it
        // would take dozens more steps to get there to the last bit, and
        // none of them would show.
        if (!active && std::abs(next[i] - resting) < 0.001) next[i] = resting;
    }
    return next;
}

void LevelMeter::step() {
    // While the desktop asks for less motion the bars stand at the pose
    // they have at this phase, sound or not, without gliding there.
    const bool still = WindowMotion::shared().reduced();
    if (!still) phase_ += 1;
    Heights next = still ? pose(phase_, active_) : nextHeights(heights_, phase_, active_);
    if (next != heights_) {
        heights_ = next;
        // Drawn now, on the clock's tick: a frame asked for later would
        // come round the event loop once more, twelve times a second.
        repaint();
    }
    // Back at rest with no sound: nothing moves until sound comes again.
    if (!active_ && atRest()) followState();
}

void LevelMeter::setBackdrop(const std::optional<QColor>& colour) {
    if (colour == backdrop_) return;
    backdrop_ = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, colour.has_value());
    update();
}

void LevelMeter::applyLayerColours() {
    inkAndFaint_.reset();
    update();
}

void LevelMeter::changeEvent(QEvent* event) {
    // Under another parent it may stand in another look.
    if (event->type() == QEvent::ParentChange) inkAndFaint_.reset();
    QWidget::changeEvent(event);
}

QRectF LevelMeter::barRect(int i, const QSizeF& size) const {
    qreal b = barWidth;
    qreal x = (b + (size.width() - 5 * b) / 4) * i;
    qreal h = std::max(b, heights_[i] * size.height());
    return QRectF(x, (size.height() - h) / 2, b, h);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    // Holding still, the bars stand at the pose of the present phase for
    // the flags as the owner last set them.
    if (started_ && WindowMotion::shared().reduced()) heights_ = pose(phase_, active_);
    if (!inkAndFaint_) inkAndFaint_ = std::make_pair(Brand::ink.on(this), Brand::faint.on(this));
    const QColor colour = paused_ ? inkAndFaint_->second : inkAndFaint_->first;
    const qreal dpr = devicePixelRatioF();
    if (colour != barsColour_ || dpr != barsRatio_ || size() != barsSize_ || barWidth != barsWidth_ || bars_.size() > maxBars) {
        bars_.clear();
        barsColour_ = colour;
        barsRatio_ = dpr;
        barsSize_ = size();
        barsWidth_ = barWidth;
    }
    QPainter painter(this);
    if (backdrop_) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), *backdrop_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    for (int i = 0; i < 5; ++i) {
        // In the display's pixels: the bar's left edge splits into a whole
        // pixel and a quarter, its height is taken to a quarter pixel.
        const QRectF r = barRect(i, size());
        const qreal left = r.x() * dpr;
        int whole = static_cast<int>(std::floor(left));
        int quarters = static_cast<int>(std::lround((left - whole) * 4));
        if (quarters == 4) {
            ++whole;
            quarters = 0;
        }
        const int tall = static_cast<int>(std::lround(r.height() * dpr * 4));
        painter.drawImage(QPointF(whole / dpr, 0), bar(quarters, tall));
    }
}

const QImage& LevelMeter::bar(int quarters, int tall) {
    const int key = quarters << 16 | tall;
    auto found = bars_.find(key);
    if (found != bars_.end()) return found->second;
    // A rounded bar the width of the meter's bars, `tall` quarter pixels
    // high, centred in the meter's height, `quarters` quarter pixels from
    // its image's left edge; drawn as the meter drew each bar before.
    const qreal dpr = barsRatio_;
    const qreal width = barWidth * dpr, height = tall / 4.0, full = barsSize_.height() * dpr;
    QImage image(static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(full)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barsColour_);
        painter.drawRoundedRect(QRectF(quarters / 4.0, (full - height) / 2, width, height), width / 2, width / 2);
    }
    image.setDevicePixelRatio(dpr);
    return bars_.emplace(key, std::move(image)).first->second;
}

}  // namespace scribwell
