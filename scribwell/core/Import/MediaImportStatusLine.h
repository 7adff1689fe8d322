#pragma once
// What the import status line shows (a label, a small bar and a Cancel
// button) and how it changes with notes, progress and results; the views
// that embed the line draw this state.
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/Import/MediaImportCoordinator.h"

namespace scribwell {

class MediaImportStatusLine {
public:
    std::function<void()> onCancel;

    bool visible = false;
    bool showingNote = false;
    std::string label;
    std::optional<std::string> tooltip;
    bool cancelVisible = true;
    bool barVisible = true;
    bool barIndeterminate = false;
    bool barAnimating = false;
    double barValue = 0;

    // A note replaces whatever shows; no note hides the line only while it shows a note.
    void show(const std::optional<std::string>& note, bool working);
    void update(const MediaImportCoordinator::Update& update);
    void finish(const MediaImportCoordinator::Result& result);
    // The Cancel button.
    void cancelClicked() const {
        if (onCancel) onCancel();
    }

    // The accessibility identifier of the line.
    static constexpr const char* identifier = "media-import-progress";
    // The Cancel button's title.
    static std::string cancelTitle();
};

}  // namespace scribwell
