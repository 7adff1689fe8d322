/*
 * Every query here goes over the one Xlib connection the constructor opens, and when that failed
 * each method returns an empty answer or does nothing. The helpers turn properties, titles and
 * pixels into plain values that are empty or false when a window has gone. `windowsOf` combines
 * them into one snapshot of a process's windows, which `describe` prints for failure messages.
 * `activate` and `settle` are the methods that send something to the window manager, and neither
 * hears a direct reply, so callers poll or wait for the effect.
 */
#include "DesktopView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <thread>

namespace apptest {
namespace {
Display* xlib(void* display) { return static_cast<Display*>(display); }

// Windows come and go while they are read: a window gone since the tree was
// read, or an image of one partly off the screen, is no failure of the test.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The 32-bit items of a property (Xlib hands them over as longs).
std::vector<unsigned long> items(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Where long has 64 bits, each 32-bit item fills a whole long, so the data must be read as
        // longs and not as 32-bit integers.
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    // The data can be allocated even when the format was not 32, so it is freed outside the branch
    // above.
    if (data) XFree(data);
    return out;
}

std::string titleOf(Display* display, Window window) {
    XTextProperty property{};
    std::string title;
    // _NET_WM_NAME holds UTF-8, and its bytes are taken over without conversion, so titles compare
    // directly with UTF-8 literals.
    if (XGetTextProperty(display, window, &property, XInternAtom(display, "_NET_WM_NAME", False)) && property.value) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

// The first listed type is the one the program prefers. _NET_WM_WINDOW_TYPE_NORMAL loses its
// 20-character prefix and becomes "normal"; a name without the prefix is lowercased whole. An
// empty result tells `windowsOf` that this is not a top-level window of the toolkit.
std::string typeOf(Display* display, Window window) {
    const auto types = items(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (types.empty()) return {};
    char* name = XGetAtomName(display, types.front());
    std::string type = name ? name : "";
    if (name) XFree(name);
    const std::string prefix = "_NET_WM_WINDOW_TYPE_";
    if (type.rfind(prefix, 0) == 0) type = type.substr(prefix.size());
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// Samples every second pixel of every second row and stops at the first that differs: a 100 × 40
// window takes at most 50 × 20 = 1000 reads. A window whose image can't be had counts as not
// blank.
bool blankOn(Display* display, Window window, int width, int height) {
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool same = true;
    for (int y = 0; y < height && same; y += 2)
        for (int x = 0; x < width && same; x += 2) same = XGetPixel(image, x, y) == first;
    XDestroyImage(image);
    return same;
}
}  // namespace

DesktopView::DesktopView(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // The handler holds for the whole process. Xlib's default one ends the program on the first
    // error, which a window closing in the middle of a walk would cause.
    XSetErrorHandler(ignoreErrors);
}

DesktopView::~DesktopView() {
    // Closing can still bring in errors of earlier requests, so the default handler returns only
    // afterwards.
    if (display_) XCloseDisplay(xlib(display_));
    XSetErrorHandler(nullptr);
}

std::vector<DesktopWindow> DesktopView::windowsOf(pid_t pid) const {
    std::vector<DesktopWindow> found;
    Display* display = xlib(display_);
    if (!display) return found;
    // Makes the server work through what this connection sent before, so the snapshot is not older
    // than that.
    XSync(display, False);
    const Window root = DefaultRootWindow(display);
    const auto listed = items(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    const Atom hiddenAtom = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    // A manager puts each window in a frame of its own: the whole tree is
    // walked. The toolkit's top-level windows carry the process id and a kind.
    std::function<void(Window)> walk = [&](Window window) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Fails for a window destroyed since its parent was read; its branch is then skipped and
        // the walk goes on.
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            const Window child = children[i];
            const auto owner = items(display, child, "_NET_WM_PID", XA_CARDINAL);
            const std::string type = typeOf(display, child);
            // A match is recorded and not descended into, so windows nested in a top-level one are
            // not reported again. Anything else, such as a manager's frame, is searched further.
            if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid && !type.empty()) {
                DesktopWindow w;
                w.id = child;
                w.title = titleOf(display, child);
                w.type = type;
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display, child, &attributes)) {
                    // IsViewable needs all ancestors mapped too, so a mapped window inside an
                    // unmapped frame is not viewable. Pixels are read only when it is, because
                    // XGetImage fails otherwise.
                    w.viewable = attributes.map_state == IsViewable;
                    if (w.viewable) w.blank = blankOn(display, child, attributes.width, attributes.height);
                }
                const Atom wmState = XInternAtom(display, "WM_STATE", False);
                // The property's type is the WM_STATE atom itself. Its first item is the state; 0
                // means withdrawn and leaves `wmState` empty, just as a missing property does.
                const auto state = items(display, child, "WM_STATE", wmState);
                if (!state.empty() && state[0] != 0) w.wmState = static_cast<long>(state[0]);
                for (unsigned long l : listed) w.listed = w.listed || l == child;
                for (unsigned long a : items(display, child, "_NET_WM_STATE", XA_ATOM)) w.hidden = w.hidden || a == hiddenAtom;
                found.push_back(w);
            } else {
                walk(child);
            }
        }
        if (children) XFree(children);
    };
    walk(root);
    return found;
}

bool DesktopView::hasSystemTray() const {
    Display* display = xlib(display_);
    if (!display) return false;
    // Each screen has its own tray selection, such as _NET_SYSTEM_TRAY_S0 for screen 0; a tray
    // runs as long as some window owns it.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

void DesktopView::activate(unsigned long window) const {
    Display* display = xlib(display_);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked by a pager or taskbar: the user's own wish
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these masks, the message reaches the manager, which is the
    // client that selected them there. The sync below waits for the X server, not for the manager,
    // so callers poll `active` for the result.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

std::optional<unsigned long> DesktopView::active() const {
    Display* display = xlib(display_);
    if (!display) return std::nullopt;
    const auto windows = items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A manager may state "no window" by leaving the property out or by setting it to None; both
    // come back as nullopt.
    if (windows.empty() || windows.front() == None) return std::nullopt;
    return windows.front();
}

std::optional<unsigned long> DesktopView::userTime(unsigned long window) const {
    Display* display = xlib(display_);
    if (!display) return std::nullopt;
    XSync(display, False);
    // A toolkit may keep the stamp on a window of its own, so that a new
    // stamp does not wake everybody who watches the window itself.
    Window holder = window;
    const auto named = items(display, window, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
    // Without a separate stamp window, the stamp is looked for on `window` itself.
    if (!named.empty() && named.front() != None) holder = named.front();
    const auto time = items(display, holder, "_NET_WM_USER_TIME", XA_CARDINAL);
    if (time.empty()) return std::nullopt;
    return time.front();
}

bool DesktopView::settle(std::chrono::milliseconds limit) const {
    Display* display = xlib(display_);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    // Mapping the probe goes through the manager as a request. Once the probe is in the client
    // list, the manager has got past the requests that reached it earlier.
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    bool managed = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    // Reads the list about every 20 ms. A limit of zero never enters the loop and returns false;
    // the probe is destroyed whether or not it was listed.
    while (!managed && std::chrono::steady_clock::now() < until) {
        for (unsigned long l : items(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) managed = managed || l == probe;
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return managed;
}

std::string describe(const std::vector<DesktopWindow>& windows) {
    std::string lines;
    for (const auto& w : windows)
        lines += w.title + " [" + w.type + "] viewable=" + std::to_string(w.viewable) +
                 " state=" + (w.wmState ? std::to_string(*w.wmState) : std::string("none")) +
                 " listed=" + std::to_string(w.listed) + " hidden=" + std::to_string(w.hidden) +
                 " blank=" + std::to_string(w.blank) + "\n";
    return lines;
}

}  // namespace apptest
