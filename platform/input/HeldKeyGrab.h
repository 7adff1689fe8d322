#pragma once
// Keeps one key combination of the X display from the front window, and
// nothing else. The key is grabbed on the root window in synchronous mode:
// from its press until its release every key event of the keyboard comes to
// this grab first while the keyboard waits, and is answered at once on a
// thread of the grab's own.
//
// - The key's own events (its press, its repeats, its release) are held back.
// - Every other key event is sent on to the focused window as if no grab were
//   there: a key typed while the key is held, a modifier let go meanwhile,
//   and the keys this process sends itself (SyntheticKeys), even when they
//   are the grabbed combination (the paste key as a dictation key). If the
//   key is still down, the keyboard is taken back at once, so its later
//   release is still held back.
//
// A release of the key in the moment between an event sent on and the
// keyboard taken back reaches the front window (it has no press there).
#include <memory>
#include <string>

namespace platform {

class HeldKeyGrab {
public:
    explicit HeldKeyGrab(std::string threadName = "veskapp.scribwell.dictation-key");
    ~HeldKeyGrab();
    HeldKeyGrab(const HeldKeyGrab&) = delete;
    HeldKeyGrab& operator=(const HeldKeyGrab&) = delete;

    // Grabs the key (an X key symbol name: "F5", "v", "space") with exactly
    // these modifiers (GlobalHotKey::Modifier bits; Caps Lock and Num Lock
    // ignored) and starts answering for it. False without an X display, for
    // a key the keyboard lacks, or when another program holds the
    // combination: nothing is grabbed then. Starting again replaces the key.
    bool start(const std::string& keyName, unsigned modifiers);
    // Releases the grab and ends the thread; harmless when not grabbing.
    void stop();
    bool isGrabbing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
