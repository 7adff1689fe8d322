#include "platform/input/RootKeyGrab.h"

#include <mutex>

#include "platform/input/GlobalHotKey.h"

namespace platform::RootKeyGrab {

namespace {

// Xlib reports a refused grab through a process-wide error handler; grabs
// are made one at a time, so one flag serves.
std::mutex grabMutex;
bool grabRefused = false;
int noteRefusal(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) grabRefused = true;
    return 0;
}

// The lock modifiers a grab must tolerate: none, Caps Lock, Num Lock (Mod2) and both.
constexpr unsigned lockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

unsigned modifierMask(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & GlobalHotKey::shift) mask |= ShiftMask;
    if (modifiers & GlobalHotKey::control) mask |= ControlMask;
    if (modifiers & GlobalHotKey::alt) mask |= Mod1Mask;
    if (modifiers & GlobalHotKey::super) mask |= Mod4Mask;
    return mask;
}

bool grab(Display* display, KeyCode keycode, unsigned mask, int keyboardMode) {
    const Window root = DefaultRootWindow(display);
    std::lock_guard lock(grabMutex);
    XSync(display, False);
    grabRefused = false;
    auto previous = XSetErrorHandler(noteRefusal);
    for (unsigned locks : lockCombinations)
        XGrabKey(display, keycode, mask | locks, root, False, GrabModeAsync, keyboardMode);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!grabRefused) return true;
    // Some of the combinations may have been granted: give them back.
    ungrab(display, keycode, mask);
    XSync(display, False);
    return false;
}

void ungrab(Display* display, KeyCode keycode, unsigned mask) {
    const Window root = DefaultRootWindow(display);
    for (unsigned locks : lockCombinations) XUngrabKey(display, keycode, mask | locks, root);
    XFlush(display);
}

}  // namespace platform::RootKeyGrab
