#pragma once
// The system-wide dictation key: every key of the desktop is watched on a
// thread of its own and fed to a DictationKeyTracker; each start, stop or
// cancel reaches the handler on the main thread, in order. An ordinary key
// (F5, Ctrl+Alt+Space) is also grabbed, so its own press, repeats and
// release never reach the front window, while every other key typed as it
// is held still does; a lone modifier is only watched. The program's own
// paste key is recognised and let through, even when it is the dictation key.
//
// On a Wayland session the desktop's global-shortcuts portal stands in for
// the watching: the desktop reports the key's press and release, which are
// fed to the same tracker as the key's own events.
#include <functional>
#include <memory>
#include <string>

#include "scribwell/core/Dictation/DictationKeyTap.h"
#include "scribwell/core/Dictation/DictationKeyTracker.h"

namespace scribwell {

class DictationHotkey : public DictationKeyTap {
public:
    using Handler = std::function<void(DictationKeyTracker::Action)>;

    // Where the key's events come from: the X display, or the desktop portal.
    enum class Layer { x11, portal };

    DictationHotkey(DictationKey key, Handler handler, Layer layer = Layer::x11);
    ~DictationHotkey() override;
    DictationHotkey(const DictationHotkey&) = delete;
    DictationHotkey& operator=(const DictationHotkey&) = delete;

    // Starts watching (main thread); false without an X display that lets
    // keys be watched (or, through the portal, without the portal). True at
    // once when already watching.
    bool start() override;
    // Stops watching and releases the grab; harmless when not started.
    void stop() override;

    // The tracker's reading of one key event (the watching thread's step,
    // open for tests): X key symbol, press or release, sent by this program.
    void handle(unsigned long keysym, bool press, bool synthetic);

    // The portal's shortcut went down or up: the key's events, modifiers first.
    void shortcut(bool pressed);

    // The key as the portal's preferred trigger ("CTRL+ALT+space", "F5", "Super_R").
    static std::string preferredTrigger(const DictationKey& key);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace scribwell
