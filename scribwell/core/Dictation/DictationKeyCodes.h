#pragma once
// The keyboard's keys in the virtual key codes dictation keys are stored in,
// from and to the X key symbols the desktop reports.
#include <cstdint>
#include <optional>
#include <string>

namespace scribwell::DictationKeyCodes {

// The code of an X key symbol (either case of a letter); nothing for a key
// without one.
std::optional<int64_t> fromKeysym(unsigned long keysym);
// The X key symbol name of a code, for grabbing it ("F5", "space", "a").
std::optional<std::string> keysymName(int64_t code);
// The X key symbol of a code; nothing for a code without one.
std::optional<unsigned long> keysym(int64_t code);

}  // namespace scribwell::DictationKeyCodes
