/*
 * Installs the mark key's handler, then registers the key; if registering fails, the handler is
 * removed again.
 */
#include "scribwell/MarkHotkey/MarkHotkey.h"

namespace scribwell {

bool MarkHotkey::start() {
    if (key_.isRegistered()) return true;
    const bool installed = key_.installHandler([this] {
        if (onPress) onPress();
    });
    if (!installed) return false;
    if (key_.registerKey(keyName, modifiers)) return true;
    key_.removeHandler();
    return false;
}

}  // namespace scribwell
