/*
 * Finds windows on an X display and sends it pointer and key events, over one connection opened in
 * the constructor and closed in the destructor. windows() reads the root's children afresh on
 * every call, and frameOf() and shown() are built on it, while focused() climbs the tree from the
 * window with the keyboard. The queries come back empty without a connection; the input methods
 * need an open one. Each input method ends in XSync, so the server has processed its events on
 * return, though the receiving program may not have handled them yet.
 */
#include "ScreenHand.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace apptest {
namespace {
Display* xlib(void* display) { return static_cast<Display*>(display); }

// The window's title as the toolkit sets it (UTF-8), else its plain name.
std::string titleOf(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    // A window without this property makes the call fail, which leads to the XFetchName fallback
    // below.
    if (XGetTextProperty(display, window, &property, utf8Name) && property.value) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}
}  // namespace

// A display that can't be opened leaves display_ null, and connected() then reports false.
ScreenHand::ScreenHand(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

ScreenHand::~ScreenHand() {
    if (display_) XCloseDisplay(xlib(display_));
}

std::vector<std::pair<std::string, QRect>> ScreenHand::windows() const {
    std::vector<std::pair<std::string, QRect>> found;
    Display* display = xlib(display_);
    if (!display) return found;
    Window root = DefaultRootWindow(display), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Children come in stacking order, bottommost first, and the result keeps that order.
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Unmapped windows are skipped. Positions are relative to the parent, here the root, so
        // they can serve as screen coordinates for click().
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        found.emplace_back(titleOf(display, children[i]),
                           QRect(attributes.x, attributes.y, attributes.width, attributes.height));
    }
    if (children) XFree(children);
    return found;
}

std::optional<QRect> ScreenHand::frameOf(const std::string& title) const {
    // The toolkit adds the program's name: "Notes — Vesk".
    const std::string named = title + " \u2014 ";
    // For "Notes", the name "Notes — Vesk" matches but "Notes 2 — Vesk" does not, as the dash must
    // follow the title. With several matches the lowest in the stack wins.
    for (const auto& [name, frame] : windows())
        if (name == title || name.rfind(named, 0) == 0) return frame;
    return std::nullopt;
}

std::optional<QRect> ScreenHand::focused() const {
    Display* display = xlib(display_);
    if (!display) return std::nullopt;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Neither value is a real window, so there is no tree to climb.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    // The top-level window that holds it.
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        // A parent of 0 means the focus is on the root itself, whose own frame is then returned.
        if (parent == root || parent == 0) break;
        focus = parent;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, focus, &attributes)) return std::nullopt;
    return QRect(attributes.x, attributes.y, attributes.width, attributes.height);
}

std::string ScreenHand::shown() const {
    std::string lines;
    for (const auto& [name, frame] : windows())
        lines += name + " " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
                 std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + "\n";
    return lines;
}

void ScreenHand::moveTo(QPoint at) {
    Display* display = xlib(display_);
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XSync(display, False);
}

void ScreenHand::click(QPoint at) {
    Display* display = xlib(display_);
    // The -1 keeps the pointer on its current screen. The server takes the requests in order, so
    // the press lands after the move.
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void ScreenHand::type(const std::string& text) {
    Display* display = xlib(display_);
    for (char c : text) {
        // Letter keysyms are consecutive: 'c' gives XK_a + 2, which is XK_c.
        const KeySym symbol = c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a'));
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
}

void ScreenHand::chord(const std::vector<std::string>& keys) {
    Display* display = xlib(display_);
    std::vector<KeyCode> codes;
    for (const auto& key : keys) codes.push_back(XKeysymToKeycode(display, XStringToKeysym(key.c_str())));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    // Control_L and Return go down in that order, then Return comes up first, so the modifier is
    // held throughout the other key's press.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
}

}  // namespace apptest
