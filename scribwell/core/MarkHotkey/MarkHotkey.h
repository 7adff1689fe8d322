#pragma once
// The system-wide mark key, Control-Alt-M: while the application runs, a
// press anywhere calls `onPress` (the mark action) on the main thread. The
// key is registered at the first recording that can have it and kept for the
// rest of the process; a refused registration leaves nothing behind and is
// tried again at the next recording.
//
// On an X11 desktop the key is grabbed on the display. In a Wayland session
// whose desktop offers the portal's global shortcuts the desktop is asked to
// bind it instead (keys of its own windows never reach the X layer); the
// desktop may ask the user first. Where neither is offered there is no such
// key: `reach` says so, and marks come from the pill and the notes.
#include <functional>
#include <memory>
#include <optional>

#include "platform/input/GlobalHotKey.h"
#include "platform/input/InputLayer.h"
#include "scribwell/core/MarkHotkey/MarkKeyReach.h"

namespace platform {
class PortalShortcut;
}

namespace scribwell {

class MarkHotkey {
public:
    static constexpr const char* keyName = "m";
    static constexpr unsigned modifiers = platform::GlobalHotKey::control | platform::GlobalHotKey::alt;
    // The shortcut's name with the desktop portal, and the key asked of it.
    static constexpr const char* portalId = "mark";
    static constexpr const char* portalTrigger = "CTRL+ALT+m";

    // `layer`: the desktop layer the key goes through; by default the one
    // this desktop offers, chosen at the first start.
    explicit MarkHotkey(std::optional<platform::InputLayer> layer = std::nullopt);
    ~MarkHotkey();
    MarkHotkey(const MarkHotkey&) = delete;
    MarkHotkey& operator=(const MarkHotkey&) = delete;

    std::function<void()> onPress;
    // Each change of `reach`, on the main thread: at a start, and when the
    // desktop refuses the key later.
    std::function<void()> onReachChange;

    // True when the key is registered (now or by an earlier call), or the
    // desktop has been asked for it and has not refused. Main thread.
    bool start();
    MarkKeyReach reach() const { return reach_; }
    // Grabbed on the display, or bound by the desktop.
    bool isRegistered() const;
    // A grab's handler is installed, or the desktop's answer is awaited or given.
    bool hasHandler() const;

private:
    bool startOnDisplay();
    bool startThroughPortal();
    void refusedByDesktop(const std::string& why);
    void setReach(MarkKeyReach reach);

    std::optional<platform::InputLayer> layer_;
    platform::GlobalHotKey key_;
    std::unique_ptr<platform::PortalShortcut> portal_;
    bool portalRefused_ = false;
    MarkKeyReach reach_ = MarkKeyReach::notRegistered;
};

}  // namespace scribwell
