#pragma once
// One system-wide key combination, seen whatever window has the focus: the
// key is grabbed on the X display's root window, and each press (not the
// repeats while it is held) calls the handler on the thread that installed
// it, through that thread's Qt event loop (the main thread).
//
// Installing the handler (the connection to the display and its listener)
// and registering the key are separate steps, as on every platform with hot
// keys: a key that can't be registered leaves the handler to be removed.
// Without an X display (no DISPLAY, a display that doesn't answer) nothing
// can be installed and the key is unavailable; nothing fails loudly.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class GlobalHotKey {
public:
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };

    GlobalHotKey();
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Connects to the display and listens for presses; false without an X
    // display. Installing again replaces the handler.
    bool installHandler(std::function<void()> onPress);
    // Releases the key (when registered) and the connection.
    void removeHandler();
    bool hasHandler() const;

    // Grabs the key with exactly these modifiers (Caps Lock and Num Lock
    // ignored); false without a handler, for an unknown key name, or when
    // another program holds the combination.
    bool registerKey(const std::string& keyName, unsigned modifiers);
    bool isRegistered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
