#pragma once
// The system-wide mark key, Control-Alt-M: while the application runs, a
// press anywhere calls `onPress` (the mark action) on the main thread. The
// key is registered at the first recording that can have it and kept for the
// rest of the process; a refused registration leaves nothing behind and is
// tried again at the next recording. Where the desktop offers no X11
// display the key is unavailable and marks come from the pill and the notes.
#include <functional>

#include "platform/input/GlobalHotKey.h"

namespace scribwell {

class MarkHotkey {
public:
    static constexpr const char* keyName = "m";
    static constexpr unsigned modifiers = platform::GlobalHotKey::control | platform::GlobalHotKey::alt;

    std::function<void()> onPress;

    // True when the key is registered (now or by an earlier call). Main thread.
    bool start();
    bool isRegistered() const { return key_.isRegistered(); }
    bool hasHandler() const { return key_.hasHandler(); }

private:
    platform::GlobalHotKey key_;
};

}  // namespace scribwell
