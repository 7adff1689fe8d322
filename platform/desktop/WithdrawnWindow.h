#pragma once
// A top-level window taken off the screen and out of the taskbar while it
// was minimised still tells the window manager to map it minimised (the
// initial state of its X11 window hints) the next time it is shown. The
// toolkit, asked to clear the minimised state of such a window, maps it
// first and changes the hint only afterwards, so a window manager that
// reads the hint in between brings the window back minimised.
class QWidget;

namespace platform {

class WithdrawnWindow {
public:
    // Makes `window` (hidden, with its native window made) come up as a
    // normal window the next time it is mapped. Call before its minimised
    // state is cleared. Does nothing where the display is not X11.
    static void comesBackNormal(QWidget* window);
};

}  // namespace platform
