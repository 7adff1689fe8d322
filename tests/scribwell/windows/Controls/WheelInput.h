#pragma once
// Wheel turns delivered the way the window system delivers a user's: Qt
// hands a turn a control leaves alone on to what holds the control, which a
// turn sent straight to a widget never does.
class QWidget;

namespace wheelinput {

// Turns the wheel `notches` towards the user (positive: the page moves
// up, showing what is below) with the pointer over the middle of `over`.
void turn(QWidget* over, int notches = 1);

}  // namespace wheelinput
