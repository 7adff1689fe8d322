#pragma once
// The key tap as the dictation controller drives it (DictationHotkey on the desktop).
namespace scribwell {

class DictationKeyTap {
public:
    virtual ~DictationKeyTap() = default;
    // Starts watching; false when the desktop doesn't let keys be watched.
    virtual bool start() = 0;
    virtual void stop() = 0;
};

}  // namespace scribwell
