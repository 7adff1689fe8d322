#include "platform/input/HeldKeyGrab.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/env/Environment.h"
#include "platform/input/RootKeyGrab.h"
#include "platform/input/SyntheticKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform {

struct HeldKeyGrab::Impl {
    std::string threadName;
    mutable std::mutex mutex;  // guards the fields below against start/stop
    Display* display = nullptr;
    KeyCode keycode = 0;
    unsigned mask = 0;
    std::thread thread;
    int wake[2] = {-1, -1};  // written once to end the thread
    // Keys this process sends: they pass, whatever they are.
    SyntheticKeys::Ledger ownKeys;
    // The grab thread's own: the key is down (its press held back, its release not yet seen).
    bool keyDown = false;

    bool keyStillDown() {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

    // One key event that came to the grab while the keyboard waits for the answer.
    void answer(const XKeyEvent& event, bool press) {
        const bool own = ownKeys.claim(event.keycode, press);
        if (!own && event.keycode == keycode) {
            if (press) {
                keyDown = true;
                // Held back; the keyboard goes on until its next event comes here.
                XAllowEvents(display, SyncKeyboard, CurrentTime);
            } else {
                // Held back, and the keyboard given back: events that waited
                // behind the release go where they would have gone.
                keyDown = false;
                XUngrabKeyboard(display, CurrentTime);
            }
            return;
        }
        // Sent on to the focused window; that ends the grab of the keyboard.
        XAllowEvents(display, ReplayKeyboard, CurrentTime);
        if (!keyDown) return;
        // The key is still held: take the keyboard back, unless the key went
        // up while the event was sent on.
        const Window root = DefaultRootWindow(display);
        if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeSync, CurrentTime) != GrabSuccess) {
            keyDown = false;
            return;
        }
        if (!keyStillDown()) {
            keyDown = false;
            XUngrabKeyboard(display, CurrentTime);
            return;
        }
        XAllowEvents(display, SyncKeyboard, CurrentTime);
    }

    void run() {
        pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress || event.type == KeyRelease) answer(event.xkey, event.type == KeyPress);
                XFlush(display);
            }
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    void ungrab() {
        RootKeyGrab::ungrab(display, keycode, mask);
        XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
    }

    void close() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        for (int& fd : wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        keyDown = false;
    }
};

HeldKeyGrab::HeldKeyGrab(std::string threadName) : impl_(std::make_unique<Impl>()) {
    impl_->threadName = std::move(threadName);
}

HeldKeyGrab::~HeldKeyGrab() { stop(); }

bool HeldKeyGrab::start(const std::string& keyName, unsigned modifiers) {
    stop();
    std::lock_guard lock(impl_->mutex);
    auto name = Environment::get("DISPLAY");
    if (!name || name->empty()) return false;
    const KeySym symbol = XStringToKeysym(keyName.c_str());
    if (symbol == NoSymbol) return false;
    Display* display = XOpenDisplay(name->c_str());
    if (!display) return false;
    impl_->display = display;
    const KeyCode keycode = XKeysymToKeycode(display, symbol);
    if (keycode == 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        impl_->close();
        return false;
    }
    // A held key repeats as presses alone: a release always means it went up.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    impl_->keycode = keycode;
    impl_->mask = RootKeyGrab::modifierMask(modifiers);
    if (!RootKeyGrab::grab(display, keycode, impl_->mask, GrabModeSync)) {
        impl_->close();
        return false;
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    return true;
}

void HeldKeyGrab::stop() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->display) return;
    if (impl_->thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(impl_->wake[1], &byte, 1);
        impl_->thread.join();
    }
    impl_->ungrab();
    impl_->close();
}

bool HeldKeyGrab::isGrabbing() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->display != nullptr;
}

}  // namespace platform
