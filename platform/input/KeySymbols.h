#pragma once
// X key symbols by their names ("a", "Return", "Super_L"), for the tables
// that map the keyboard's keys to the program's own key codes.
#include <optional>
#include <string>

namespace platform {

// The X key symbol of a name; nothing for a name X doesn't know.
std::optional<unsigned long> keySymbolNamed(const std::string& name);

}  // namespace platform
