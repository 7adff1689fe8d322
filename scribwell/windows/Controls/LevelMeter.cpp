#include "scribwell/windows/Controls/LevelMeter.h"

#include <QPainter>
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

void LevelMeter::start() {
    if (started_) return;
    started_ = true;
    followState();
}

void LevelMeter::followState() {
    // A minimised window hides its children too, so `isVisible` also
    // answers for a window the user put away.
    auto& clock = AnimationClock::shared();
    if (started_ && isVisible() && !WindowMotion::shared().reduced()) {
        if (!clock.follows(this)) clock.follow(this, [this] { step(); });
    } else {
        clock.leave(this);
    }
}

void LevelMeter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followState();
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
    for (int i = 0; i < 5; ++i) next[i] = current[i] + (target[i] - current[i]) * 0.5;
    return next;
}

void LevelMeter::step() {
    // While the desktop asks for less motion the bars stand at the pose
    // they have at this phase, sound or not, without gliding there.
    const bool still = WindowMotion::shared().reduced();
    if (!still) phase_ += 1;
    Heights next = still ? pose(phase_, active) : nextHeights(heights_, phase_, active);
    if (next == heights_) return;  // at rest: nothing to draw
    heights_ = next;
    update();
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
    if (started_ && WindowMotion::shared().reduced()) heights_ = pose(phase_, active);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush((paused ? Brand::faint : Brand::ink).on(this));
    for (int i = 0; i < 5; ++i) painter.drawRoundedRect(barRect(i, size()), barWidth / 2, barWidth / 2);
}

}  // namespace scribwell
