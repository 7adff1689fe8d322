/*
 * Paints a status dot over a base icon and hands the result to onIcon. show() sets the look and
 * runs a timer only while the dot pulses; each tick calls publish(), which works out the opacity
 * from the clock and sends an icon only when its rounded level has changed.
 */
#include "scribwell/RecordingSurfaces/RecordingDot.h"

#include <QPainter>
#include <QTimer>
#include <cmath>

namespace scribwell {
namespace {
// The pulse is shown in this many opacity steps, so the tray icon is sent
// again only when the step changes.
constexpr int levels = 12;
}

RecordingDot::RecordingDot(QObject* parent) : QObject(parent) {}

void RecordingDot::setBaseIcon(const QIcon& icon) {
    base_ = icon;
    lastLevel_ = -1;
    publish();
}

// Opacity falls from 1 to `lowest` over one half period and climbs back over the next. At a
// quarter of the full cycle t and x are 0.5, eased is 0.5, and the opacity is midway between the
// two.
double RecordingDot::pulseOpacity(qint64 ms) {
    double t = static_cast<double>(ms % (2 * halfPeriodMs)) / halfPeriodMs;  // 0..2
    double x = t <= 1 ? t : 2 - t;                                           // there and back
    double eased = x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;    // ease in and out
    return 1.0 - (1.0 - lowest) * eased;
}

double RecordingDot::opacity() const {
    if (look_.kind != Kind::pulsing) return 1.0;
    return pulseOpacity(clock_.isValid() ? clock_.elapsed() : 0);
}

void RecordingDot::show(const Look& look) {
    if (look == look_) {
        if (look.kind == Kind::pulsing && !pulse_) {
            // fall through to start the pulse below
        } else {
            if (look.kind != Kind::pulsing) {
                delete pulse_;
                pulse_ = nullptr;
            }
            return;  // nothing to redraw
        }
    }
    look_ = look;
    if (look.kind != Kind::pulsing) {
        delete pulse_;
        pulse_ = nullptr;
    } else if (!pulse_) {
        // The clock starts only along with a new timer, so a changed look that still pulses keeps
        // its place in the cycle.
        clock_.start();
        pulse_ = new QTimer(this);
        pulse_->setInterval(halfPeriodMs / levels);
        connect(pulse_, &QTimer::timeout, this, &RecordingDot::publish);
        pulse_->start();
    }
    // Forces a send: two steady looks share level 12, and the second would otherwise be dropped.
    lastLevel_ = -1;
    publish();
}

QRectF RecordingDot::dotRect(qreal side) {
    // A side of 22 gives a 7-pixel dot and 16 gives 5, set in the bottom right corner; 3 is the
    // least.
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
        // Set after the ring is cleared, so only the dot fades, not the icon or the ring.
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(dot);
    }
    painter.end();
    return image;
}

QIcon RecordingDot::icon() const {
    QIcon icon;
    // Read once so that every size shows the same moment of the pulse.
    double o = opacity();
    for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(side, o)));
    return icon;
}

void RecordingDot::publish() {
    int level = static_cast<int>(std::lround(opacity() * levels));
    if (level == lastLevel_) return;
    lastLevel_ = level;
    if (onIcon) onIcon(icon());
}

}  // namespace scribwell
