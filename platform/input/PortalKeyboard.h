#pragma once
// Keys sent into the focused window through the desktop's remote-desktop
// portal, for a Wayland session where no program may send keys by itself:
// a session with the keyboard only, started once (the desktop may ask the
// user), then key symbols pressed and released through it. Main thread only.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class PortalKeyboard {
public:
    PortalKeyboard();
    ~PortalKeyboard();  // closes the session
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Whether the desktop offers the remote-desktop portal.
    static bool available();

    // Opens the session and asks for the keyboard; `done` gets the outcome
    // later (false with the reason). False at once when the portal is not
    // offered; true at once (and `done` is not called) when already asked.
    bool start(std::function<void(bool ok, const std::string& why)> done = {});
    void stop();
    // The desktop granted the keyboard: keys can be sent.
    bool isStarted() const;

    // Sends Control+V (press and release) to the focused window; false
    // before the session is granted.
    bool postPaste();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
