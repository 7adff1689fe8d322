/*
 * Grabs one key on a private X connection and turns its events into handler calls.
 * installHandler() opens the connection and lets a socket notifier watch it; registerKey() needs
 * that connection and adds the grab. When the socket has data, Impl::drain() empties the event
 * queue and calls the handler once for each time the key goes down.
 */
#include "platform/input/GlobalHotKey.h"

// Qt first: the X11 headers define macros (Bool, Status, None) that Qt's would trip over.
#include <QSocketNotifier>

#include "platform/env/Environment.h"
#include "platform/input/RootKeyGrab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform {

struct GlobalHotKey::Impl {
    Display* display = nullptr;
    std::unique_ptr<QSocketNotifier> listener;
    std::function<void()> onPress;
    KeyCode keycode = 0;
    unsigned mask = 0;
    bool registered = false;
    bool down = false;  // between a press and its release: repeats are not presses

    void ungrab() {
        // Must run while the display is open and keycode and mask still describe the old grab.
        if (!registered) return;
        RootKeyGrab::ungrab(display, keycode, mask);
        registered = false;
    }

    void drain() {
        // Emptied completely, since events already read into Xlib's queue don't make the socket
        // readable again. The display is tested on each round because a handler may have called
        // removeHandler().
        while (display && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (!registered) continue;
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const XKeyEvent& key = event.xkey;
            // Caps Lock (2) and Num Lock (16) are masked out: with mask 4, a state of 20 still
            // matches. A release with other modifiers, say Control let go first, must clear the
            // flag as well, or the next press would be taken for a repeat.
            if (key.keycode != keycode || (key.state & ~(LockMask | Mod2Mask)) != mask) {
                if (event.type == KeyRelease && key.keycode == keycode) down = false;
                continue;
            }
            if (event.type == KeyRelease) {
                down = false;
            } else if (!down) {
                down = true;
                if (onPress) {
                    // A copy is run, so a handler that replaces or removes itself doesn't destroy
                    // the function being executed.
                    auto handler = onPress;
                    handler();
                }
            }
        }
    }
};

GlobalHotKey::GlobalHotKey() : impl_(std::make_unique<Impl>()) {}

GlobalHotKey::~GlobalHotKey() { removeHandler(); }

bool GlobalHotKey::installHandler(std::function<void()> onPress) {
    if (impl_->display) {
        // Only the function changes; the connection and a registered key stay as they are.
        impl_->onPress = std::move(onPress);
        return true;
    }
    auto name = Environment::get("DISPLAY");
    if (!name || name->empty()) return false;
    Display* display = XOpenDisplay(name->c_str());
    if (!display) return false;
    // Held keys repeat as presses alone, so a release always means the key went up.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    impl_->display = display;
    impl_->onPress = std::move(onPress);
    impl_->listener = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(impl_->listener.get(), &QSocketNotifier::activated, [impl = impl_.get()] { impl->drain(); });
    return true;
}

void GlobalHotKey::removeHandler() {
    if (!impl_->display) return;
    impl_->ungrab();
    // The notifier goes before the display, whose descriptor it watches.
    impl_->listener.reset();
    XCloseDisplay(impl_->display);
    impl_->display = nullptr;
    impl_->onPress = nullptr;
    impl_->down = false;
}

bool GlobalHotKey::hasHandler() const { return impl_->display != nullptr; }

bool GlobalHotKey::registerKey(const std::string& keyName, unsigned modifiers) {
    Display* display = impl_->display;
    if (!display) return false;
    // The old key is given up first, so a failure below leaves no key registered.
    if (impl_->registered) impl_->ungrab();
    const KeySym symbol = XStringToKeysym(keyName.c_str());
    if (symbol == NoSymbol) return false;
    const KeyCode keycode = XKeysymToKeycode(display, symbol);
    if (keycode == 0) return false;
    const unsigned mask = RootKeyGrab::modifierMask(modifiers);
    if (!RootKeyGrab::grab(display, keycode, mask, GrabModeAsync)) return false;
    impl_->keycode = keycode;
    impl_->mask = mask;
    impl_->registered = true;
    return true;
}

bool GlobalHotKey::isRegistered() const { return impl_->registered; }

}  // namespace platform
