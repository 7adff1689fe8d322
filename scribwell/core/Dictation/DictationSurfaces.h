#pragma once
// What the dictation controller needs of the HUD and of the dictation bar;
// the windows implement these.
#include <functional>
#include <string>

namespace scribwell {

class DictationHUDSurface {
public:
    virtual ~DictationHUDSurface() = default;
    virtual void showListening() = 0;
    virtual void showTranscribing() = 0;
    // A lasting message (the tidy-up's "Tidying up…").
    virtual void showMessage(const std::string& text) = 0;
    virtual void hide() = 0;
    // A message shown for a few seconds, then the HUD hides.
    virtual void flash(const std::string& text, double seconds) = 0;
    // The level meter while listening, a peak 0…1.
    virtual void push(float level) = 0;
};

class DictationBarSurface {
public:
    enum class Mode { idle, listening, working };
    virtual ~DictationBarSurface() = default;
    // Shown at all: dictation and the bar are both on.
    virtual void configure(bool available) = 0;
    virtual void show(Mode mode) = 0;
    virtual void level(float level) = 0;

    std::function<void()> onDictate, onFinish, onCancel, onHistory, onMeeting;
};

}  // namespace scribwell
