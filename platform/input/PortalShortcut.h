#pragma once
// One system-wide shortcut through the desktop's global-shortcuts portal, for
// a Wayland session where no program may watch the keyboard: the program
// asks for the shortcut, the desktop (perhaps after asking the user) binds
// it, and reports each press and release. Everything runs on the main
// thread, through its Qt event loop.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class PortalShortcut {
public:
    struct Shortcut {
        std::string id;                // the program's own name for it
        std::string description;       // what the desktop shows the user
        std::string preferredTrigger;  // "CTRL+ALT+space", "F5"; the user may choose another
    };
    // true on press, false on release.
    using Handler = std::function<void(bool pressed)>;
    // Why the shortcut could not be bound (the user refused, the portal failed).
    using Failure = std::function<void(const std::string& why)>;

    PortalShortcut();
    ~PortalShortcut();  // closes the session
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    // Whether the desktop offers the global-shortcuts portal.
    static bool available();

    // Opens a session and asks for the shortcut; the outcome comes later
    // (`onFailure` when it is refused). False at once when the portal is not
    // offered; true at once when already started.
    bool start(Shortcut shortcut, Handler handler, Failure onFailure = {});
    void stop();
    // The desktop has bound the shortcut.
    bool isBound() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
