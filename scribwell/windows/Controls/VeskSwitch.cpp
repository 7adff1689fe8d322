/*
 * Puts a switch on a checkable QAbstractButton, which holds the state, and draws it with the
 * painter function shared with VeskToggle. Owners set the state silently with setOn, while a click
 * or toggleFromItsLabel sends the button's signals.
 */
#include "scribwell/windows/Controls/VeskSwitch.h"

#include <QPainter>
#include <QSignalBlocker>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/VeskToggle.h"

namespace scribwell {

VeskSwitch::VeskSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VeskSwitch::setOn(bool on) {
    // Blocks all the button's signals until the function returns, toggled among them.
    QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void VeskSwitch::toggleFromItsLabel() {
    if (!isEnabled()) return;
    click();
}

void VeskSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set on the painter before anything is drawn, so a disabled switch fades as a whole, track
    // and knob alike.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    QRectF track(0, (height() - 18) / 2.0, 32, 18);
    paintSwitch(painter, track, isChecked(), (isChecked() ? Brand::accentFill : Brand::trackOff).on(this));
    focusRing_.paint(painter, this, 8);
}

void VeskSwitch::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void VeskSwitch::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QAbstractButton::focusOutEvent(event);
}

}  // namespace scribwell
