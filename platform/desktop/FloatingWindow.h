#pragma once
// Small floating surfaces (panels that show over every window, on every
// workspace, and never take the keyboard focus) on the desktops Qt runs on.
class QWidget;

namespace platform {

class FloatingWindow {
public:
    // Turns a top-level widget that has not been shown yet into a floating
    // tool window: frameless, above other windows, without focus, off the
    // task bar, and on all workspaces (the window manager's sticky state) on
    // X11. Call before the first show.
    static void prepare(QWidget* window);

    // Whether the window manager draws translucent windows and can fade
    // them: an X11 compositing manager owns its selection, or the session is
    // Wayland. Without one, windows show and hide at once. The answer costs
    // no round trip to the display after the first (CompositorWatch follows
    // the selection), so drawing may ask it.
    static bool compositing();

    // Replaces the answer of `compositing` (tests); nullptr restores it.
    static void overrideCompositing(const bool* value);
};

}  // namespace platform
