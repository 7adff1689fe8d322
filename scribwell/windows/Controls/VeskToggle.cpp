/*
 * Draws a title and a switch as one checkable button, so a click on either flips it.
 * QAbstractButton holds the text and the state; painting places the track at the right edge first
 * and gives the title what is left. The free function paintSwitch draws the track and knob for any
 * rectangle, which lets VeskSwitch share it.
 */
#include "scribwell/windows/Controls/VeskToggle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSignalBlocker>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"

namespace scribwell {

// The knob's margin comes from the track's height: 18 less 14 leaves 2 on each side. For a track
// from x 100 to 132 the knob starts at 102 when off and at 116 when on. The painter's pen and
// brush are left changed, so a caller must set its own before drawing more.
void paintSwitch(QPainter& painter, const QRectF& track, bool on, const QColor& trackColour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    qreal inset = (track.height() - VeskToggle::knob) / 2;
    qreal x = on ? track.right() - inset - VeskToggle::knob : track.left() + inset;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + inset, VeskToggle::knob, VeskToggle::knob));
}

VeskToggle::VeskToggle(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(title);
    setFont(Fonts::system(13));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VeskToggle::setOn(bool on) {
    // Owners say the state every second: only a change is drawn.
    if (on == isChecked()) return;
    QSignalBlocker quiet(this);
    setChecked(on);
}

// A title 80.2 wide asks for 81 + 12 + 32 = 125 pixels; painting takes the same gap and track off
// again, so the title then fits uncut.
QSize VeskToggle::sizeHint() const {
    qreal title = QFontMetricsF(font()).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(title)) + titleGap + trackWidth, rowHeight};
}

QSize VeskToggle::minimumSizeHint() const { return {trackWidth, rowHeight}; }

void VeskToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF track(width() - trackWidth, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    paintSwitch(painter, track, isChecked(), (isChecked() ? Brand::accentFill : Brand::trackOff).on(this));
    // At the minimum width the track starts at 0, so the room is held at 0 instead of going
    // negative.
    qreal room = std::max<qreal>(0, track.left() - titleGap);
    QFontMetricsF metrics(font());
    qreal lineHeight = std::ceil(metrics.height());
    QRectF titleRect(0, (height() - lineHeight) / 2, room, lineHeight);
    painter.setFont(font());
    painter.setPen((isEnabled() ? Brand::ink : Brand::sub).on(this));
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, room));
    focusRing_.paint(painter, this, 6);
}

void VeskToggle::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void VeskToggle::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QAbstractButton::focusOutEvent(event);
}

}  // namespace scribwell
