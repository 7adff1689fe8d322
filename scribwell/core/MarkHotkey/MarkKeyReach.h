#pragma once
// What a press of the mark key can do now, for the texts that name the key.
namespace scribwell {

enum class MarkKeyReach {
    // Registered, or asked of the desktop and not refused: the key marks.
    works,
    // Not registered (before the first recording, or refused because another
    // program holds it); tried again at the next recording.
    notRegistered,
    // This desktop offers no way to a system-wide key: neither an X11
    // display nor the desktop portal's global shortcuts.
    unavailable,
};

}  // namespace scribwell
