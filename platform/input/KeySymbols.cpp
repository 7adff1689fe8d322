#include "platform/input/KeySymbols.h"

#include <X11/Xlib.h>

namespace platform {

std::optional<unsigned long> keySymbolNamed(const std::string& name) {
    // Reads Xlib's built-in table; no display is needed.
    const KeySym symbol = XStringToKeysym(name.c_str());
    if (symbol == NoSymbol) return std::nullopt;
    return static_cast<unsigned long>(symbol);
}

}  // namespace platform
