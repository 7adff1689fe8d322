/*
 * Draws an icon with a small dot in its bottom-right corner and hands it to onIcon when it has to
 * change. A pulsing dot's opacity follows the time since the pulse began, rounded to a fixed
 * number of steps, so publish() stays quiet until the step changes. The shared animation clock
 * wakes it when the next step is due. Icons are cached by step, and a new base icon or look
 * empties the cache.
 */
#include "scribwell/windows/RecordingSurfaces/RecordingDot.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "scribwell/windows/Controls/AnimationClock.h"

namespace scribwell {

RecordingDot::RecordingDot(QObject* parent) : QObject(parent) {}

void RecordingDot::setBaseIcon(const QIcon& icon) {
    base_ = icon;
    drawn_ = {};
    // -1 matches no step, so publish() hands over the icon even if the step is unchanged.
    lastLevel_ = -1;
    publish();
}

// Opacity is 1 at the start, lowest after one half period and 1 again after two. A quarter of the
// way through the full period, x = 0.5 and eased = 0.5, midway between the two.
double RecordingDot::pulseOpacity(qint64 ms) {
    double t = static_cast<double>(ms % (2 * halfPeriodMs)) / halfPeriodMs;  // 0..2
    double x = t <= 1 ? t : 2 - t;                                           // there and back
    double eased = x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;    // ease in and out
    return 1.0 - (1.0 - lowest) * eased;
}

namespace {
int stepAt(qint64 ms) { return static_cast<int>(std::lround(RecordingDot::pulseOpacity(ms) * RecordingDot::levels)); }
}  // namespace

// Tries each millisecond ahead, up to one full period, for the first whose rounded step differs,
// so the caller can sleep through times when the icon would look the same.
int RecordingDot::msToNextStep(qint64 ms) {
    const int now = stepAt(ms);
    for (int later = 1; later <= 2 * halfPeriodMs; ++later)
        if (stepAt(ms + later) != now) return later;
    return 2 * halfPeriodMs;
}

double RecordingDot::opacity() const {
    if (look_.kind != Kind::pulsing) return 1.0;
    return pulseOpacity(clock_.isValid() ? clock_.elapsed() : 0);
}

void RecordingDot::show(const Look& look) {
    if (look == look_) {
        runPulse(look.kind == Kind::pulsing);
        return;  // nothing to redraw
    }
    const bool pulseStarts = look.kind == Kind::pulsing && look_.kind != Kind::pulsing;
    look_ = look;
    drawn_ = {};
    // Restarted only when pulsing begins, so another change to a pulsing look keeps its phase.
    if (pulseStarts) clock_.start();
    runPulse(look.kind == Kind::pulsing);
    lastLevel_ = -1;
    publish();
}

void RecordingDot::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    runPulse(look_.kind == Kind::pulsing);
    if (shown) {
        lastLevel_ = -1;
        publish();
    }
}

void RecordingDot::runPulse(bool wanted) {
    auto& clock = AnimationClock::shared();
    if (wanted && shown_) {
        auto sinceStart = [this] { return clock_.isValid() ? clock_.elapsed() : 0; };
        // A dot already following keeps its place, so repeated show() calls don't join the clock
        // again.
        if (!clock.follows(this))
            clock.followWhenDue(
                this,
                [this, sinceStart] {
                    publish();
                    return msToNextStep(sinceStart());
                },
                msToNextStep(sinceStart()));
    } else {
        clock.leave(this);
    }
}

bool RecordingDot::hasPulse() const { return AnimationClock::shared().follows(this); }

QRectF RecordingDot::dotRect(qreal side) {
    // Side 22 gives 7; side 16 gives 5.09, rounded to 5; the dot is never under 3.
    qreal d = std::max<qreal>(3, std::round(side * 7.0 / 22.0));
    return QRectF(side - d, side - d, d, d);
}

QImage RecordingDot::render(int side, double opacity) const {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!base_.isNull()) painter.drawPixmap(0, 0, base_.pixmap(side, side));
    if (look_.kind != Kind::hidden) {
        QColor colour = look_.kind == Kind::pulsing ? systemRed() : look_.colour;
        QRectF dot = dotRect(side);
        // A ring of clear keeps the dot readable over the icon.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawEllipse(dot.adjusted(-1, -1, 1, 1));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(dot);
    }
    painter.end();
    return image;
}

int RecordingDot::level() const { return look_.kind == Kind::pulsing ? stepAt(clock_.isValid() ? clock_.elapsed() : 0) : levels; }

QIcon RecordingDot::icon() const {
    const int step = level();
    QIcon& icon = drawn_[static_cast<size_t>(std::clamp(step, 0, levels))];
    // A null icon marks a step not yet drawn since the cache was emptied.
    if (icon.isNull()) {
        // The step's own opacity, so that each step looks the same every
        // time it comes round.
        const double o = look_.kind == Kind::pulsing ? static_cast<double>(step) / levels : 1.0;
        for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(side, o)));
    }
    return icon;
}

void RecordingDot::publish() {
    if (!shown_) return;
    const int step = level();
    if (step == lastLevel_) return;
    lastLevel_ = step;
    if (onIcon) onIcon(icon());
}

}  // namespace scribwell
