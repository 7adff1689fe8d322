/*
 * Asks the X server where windows ended up, over one connection that the constructor opens and the
 * destructor closes. One query climbs the window tree from a client window, the other reads a
 * property of the root window; both give no value when the connection was not made or the server's
 * answer is unusable.
 */
#include "WindowFrames.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace apptest {
namespace {
Display* xlib(void* display) { return static_cast<Display*>(display); }
}  // namespace

WindowFrames::WindowFrames(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

WindowFrames::~WindowFrames() {
    if (display_) XCloseDisplay(xlib(display_));
}

std::optional<QRect> WindowFrames::outerFrame(unsigned long window) const {
    Display* display = xlib(display_);
    if (!display) return std::nullopt;
    XSync(display, False);
    // The child of the root that holds the window: the manager's frame.
    Window top = window;
    // Ends with `top` as a direct child of the root, so its position is already in screen
    // coordinates. A parent of 0 means the walk began at the root itself.
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        top = parent;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, top, &attributes)) return std::nullopt;
    // X reports width and height without the border, which lies on both sides: 100 wide with a
    // border of 1 gives 102.
    const int border = attributes.border_width;
    return QRect(attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border);
}

std::optional<QRect> WindowFrames::workArea() const {
    Display* display = xlib(display_);
    if (!display) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<QRect> area;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0, 4,
                           False, XA_CARDINAL, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 4) {
        // Xlib returns format 32 items as C longs, even where a long has 64 bits, hence this
        // element type.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        area = QRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                     static_cast<int>(values[3]));
    }
    if (data) XFree(data);
    return area;
}

std::string describe(const QRect& frame) {
    return std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" +
           std::to_string(frame.height());
}

}  // namespace apptest
