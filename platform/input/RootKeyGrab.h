#pragma once
// Passive grabs of one key combination on the X display's root window, as the
// hot keys and the dictation key's grab make them: the combination in every
// state of Caps Lock and Num Lock, all or nothing.
#include <X11/Xlib.h>

namespace platform::RootKeyGrab {

// The X modifier mask of GlobalHotKey::Modifier bits.
unsigned modifierMask(unsigned modifiers);

// Grabs the key with exactly `mask` (locks ignored), the keyboard in
// `keyboardMode` (GrabModeAsync or GrabModeSync) once the grab is active.
// False when another client holds the combination: nothing stays grabbed.
bool grab(Display* display, KeyCode keycode, unsigned mask, int keyboardMode);
void ungrab(Display* display, KeyCode keycode, unsigned mask);

}  // namespace platform::RootKeyGrab
