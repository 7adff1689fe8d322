#pragma once
// Where the window manager of a private X display put a program's windows,
// read from a connection of the test's own: a window's outer frame (title
// bar and borders included) and the usable area the manager publishes.
#include <QRect>
#include <optional>
#include <string>

namespace apptest {

class WindowFrames {
public:
    explicit WindowFrames(const std::string& display);
    ~WindowFrames();
    WindowFrames(const WindowFrames&) = delete;
    WindowFrames& operator=(const WindowFrames&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The outer frame of the top-level window `window` (a client window, as
    // `DesktopView` lists them) in the screen's coordinates: the frame the
    // manager put around it, or the window itself when it has none.
    std::optional<QRect> outerFrame(unsigned long window) const;
    // The screen less the panels, as the manager publishes it
    // (_NET_WORKAREA of the first desktop).
    std::optional<QRect> workArea() const;

private:
    void* display_ = nullptr;  // the Xlib connection
};

// "<x>,<y> <w>x<h>"
std::string describe(const QRect& frame);

}  // namespace apptest
