#pragma once
// Starting Vesk at login through the XDG autostart entry
// "~/.config/autostart/scribwell.desktop".
#include <filesystem>
#include <optional>

#include "scribwell/core/Installation/Runtime.h"
#include "scribwell/core/Setup/LoginItemState.h"

namespace scribwell {

class LoginItem {
public:
    using State = LoginItemState;

    // `unavailable` without persistent features; else whether the autostart
    // entry is there. Remembered for one turn of the main queue.
    static State status();
    static State status(bool persistent);

    // "~/.config/autostart/scribwell.desktop" of the current home.
    static std::filesystem::path entryPath();

    // For the running copy. Throws platform::FileError when the entry cannot
    // be written or removed.
    static State registerItem();
    static State unregisterItem();

    // For a given installation; `unavailable` (and nothing touched) when it
    // cannot offer persistent features.
    static State registerItem(const std::optional<AppBundle>& bundle, bool persistent);
    static State unregisterItem(bool persistent);
};

}  // namespace scribwell
