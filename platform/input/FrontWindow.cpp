/*
 * Finds the active window over one X connection shared by all callers, then climbs from it towards
 * the root until a window carries a class hint. The mutex is held for the whole lookup, so calls
 * from several threads take turns on that connection.
 */
#include "platform/input/FrontWindow.h"

#include <mutex>

#include "platform/env/Environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::FrontWindow {

namespace {

std::mutex mutex;

Display* display() {
    // Opened at the first call and kept; a failure is kept too, so a display that appears later
    // isn't noticed.
    static Display* shared = [] () -> Display* {
        auto name = Environment::get("DISPLAY");
        if (!name || name->empty()) return nullptr;
        return XOpenDisplay(name->c_str());
    }();
    return shared;
}

Window activeWindow(Display* d) {
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    if (active != None) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            // Format 32 items arrive as longs, the size of a Window, hence the cast.
            Window w = count == 1 ? *reinterpret_cast<Window*>(data) : None;
            XFree(data);
            if (w != None) return w;
        }
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // PointerRoot is a focus mode, not a window that could be asked for its class.
    return focus == PointerRoot ? None : focus;
}

}  // namespace

std::optional<std::string> applicationName() {
    std::lock_guard lock(mutex);
    Display* d = display();
    if (!d) return std::nullopt;
    Window w = activeWindow(d);
    // The focus may sit on a child of the application's top-level window.
    for (int depth = 0; w != None && depth < 8; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            std::string name = hint.res_class ? hint.res_class : (hint.res_name ? hint.res_name : "");
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (!name.empty()) return name;
        }
        Window root, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // Just below the root there is nothing further up that belongs to the application.
        if (parent == root) break;
        w = parent;
    }
    return std::nullopt;
}

}  // namespace platform::FrontWindow
