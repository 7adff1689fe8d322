#pragma once
// Watches every key press and release of the X display, whichever window has
// the focus, on a thread of its own (the X record extension). It only
// observes: keeping a key from the front window is a grab (HeldKeyGrab).
//
// Key events that this process sent itself through SyntheticKeys arrive
// marked, so a watcher can let its own paste key pass untouched.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class KeyObserver {
public:
    struct Event {
        bool press = false;
        unsigned keycode = 0;       // the X key code
        unsigned long keysym = 0;   // its symbol in the first group, unshifted
        bool synthetic = false;     // sent by this process through SyntheticKeys
    };
    using Handler = std::function<void(const Event&)>;

    // `startLimit`: how long start waits for the display to begin sending.
    explicit KeyObserver(std::string threadName = "veskapp.scribwell.dictation-key",
                         std::chrono::milliseconds startLimit = std::chrono::seconds(1));
    ~KeyObserver();
    KeyObserver(const KeyObserver&) = delete;
    KeyObserver& operator=(const KeyObserver&) = delete;

    // Starts watching; `handler` runs on the observer's thread. True once the
    // display sends key events; false without an X display or the record
    // extension, or when the display refuses or has not begun sending within
    // the start limit (nothing is watched then). True at once when already
    // watching.
    bool start(Handler handler);
    // Stops and joins the thread; harmless when not watching.
    void stop();
    bool isWatching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::chrono::milliseconds startLimit_;
};

}  // namespace platform
