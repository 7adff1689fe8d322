#pragma once
// The floating pill that stands in for the status window while recording.
#include <QRect>
#include <functional>
#include <optional>

#include "scribwell/core/MarkHotkey/MarkKeyReach.h"

namespace scribwell {

class RecordingPillSurface {
public:
    virtual ~RecordingPillSurface() = default;

    std::function<void()> onStop, onExpand, onMark, onNotes;

    // Shows the pill, growing out of `from` when given.
    virtual void show(const std::optional<QRect>& from) = 0;
    virtual void hide() = 0;
    virtual void flashMark() = 0;
    // What the mark key can do, for the flag's hint.
    virtual void setMarkKey(MarkKeyReach reach) = 0;
    // The pill's panel frame and the visible frame of its screen, when on screen.
    virtual std::optional<QRect> panelFrame() const = 0;
    virtual std::optional<QRect> screenFrame() const = 0;
    // Its level meter, while it has content on screen.
    virtual bool hasContent() const = 0;
    virtual void setMeter(bool active, bool paused) = 0;
};

}  // namespace scribwell
