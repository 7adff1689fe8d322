#pragma once
// Wheel turns delivered the way the window system delivers a user's: Qt
// hands a turn a control leaves alone on to what holds the control, which a
// turn sent straight to a widget never does.
class QWidget;

namespace wheelinput {

// Turns the wheel `notches` towards the user (positive: the page moves
// up, showing what is below) with the pointer over the middle of `over`,
// once `over` stands where its page lays it out: a pop-up whose items
// changed sizes itself to them a moment later (Qt does it on a timer of
// the pop-up's list), standing for that moment at its own width instead of
// the width its page gives it, so a turn aimed at its middle would land
// beside it.
void turn(QWidget* over, int notches = 1);

}  // namespace wheelinput
