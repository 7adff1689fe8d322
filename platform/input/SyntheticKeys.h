#pragma once
// Key presses this program sends into the front window (the X test
// extension), each noted as its own so KeyObserver reports it marked.
#include <string>
#include <vector>

namespace platform {

namespace SyntheticKeys {

// Whether keys can be sent: an X display with the test extension.
bool available();
// Sends Control+V (press and release) to the focused window; false when it can't.
bool postPaste();
// Sends one key by its X key symbol name with the given modifier symbol names
// held ("Control_L", "Shift_L"…); false when it can't.
bool post(const std::string& keysymName, const std::vector<std::string>& modifierNames = {});

// Used by KeyObserver: whether an observed event is one this process sent
// (each sent event is claimed once).
bool claim(unsigned keycode, bool press);

}  // namespace SyntheticKeys

}  // namespace platform
