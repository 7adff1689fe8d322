#include "scribwell/core/MarkHotkey/MarkHotkey.h"

#include "platform/fs/StandardError.h"

namespace scribwell {

bool MarkHotkey::start() {
    if (key_.isRegistered()) return true;
    const bool installed = key_.installHandler([this] {
        if (onPress) onPress();
    });
    if (!installed) {
        // Said once per process, on standard error: marks still come from the pill and the notes.
        static bool told = false;
        if (!told) {
            told = true;
            platform::writeStandardError("the mark key Ctrl+Alt+M is unavailable: there is no X11 display\n");
        }
        return false;
    }
    if (key_.registerKey(keyName, modifiers)) return true;
    key_.removeHandler();
    return false;
}

}  // namespace scribwell
