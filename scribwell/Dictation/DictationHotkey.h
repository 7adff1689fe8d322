#pragma once
// The system-wide dictation key: every key of the desktop is watched on a
// thread of its own and fed to a DictationKeyTracker; each start, stop or
// cancel reaches the handler on the main thread, in order. An ordinary key
// (F5, ⌃⌥Space) is also grabbed, so its presses never reach the front
// window; a lone modifier is only watched. The program's own paste key is
// recognised and let through.
#include <functional>
#include <memory>

#include "scribwell/Dictation/DictationKeyTap.h"
#include "scribwell/Dictation/DictationKeyTracker.h"

namespace scribwell {

class DictationHotkey : public DictationKeyTap {
public:
    using Handler = std::function<void(DictationKeyTracker::Action)>;

    DictationHotkey(DictationKey key, Handler handler);
    ~DictationHotkey() override;
    DictationHotkey(const DictationHotkey&) = delete;
    DictationHotkey& operator=(const DictationHotkey&) = delete;

    // Starts watching (main thread); false without an X display that lets
    // keys be watched. True at once when already watching.
    bool start() override;
    // Stops watching and releases the grab; harmless when not started.
    void stop() override;

    // The tracker's reading of one key event (the watching thread's step,
    // open for tests): X key symbol, press or release, sent by this program.
    void handle(unsigned long keysym, bool press, bool synthetic);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace scribwell
