/*
 * Keeps the state of the import status line as plain fields that its views draw. Notes, progress
 * and results each overwrite the label and the bar, and showingNote records whether the latest
 * text came from a note.
 */
#include "scribwell/core/Import/MediaImportStatusLine.h"

#include "scribwell/core/Import/MediaImportPresentation.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::string MediaImportStatusLine::cancelTitle() { return localised("Cancel", "Остановить"); }

void MediaImportStatusLine::show(const std::optional<std::string>& note, bool working) {
    if (!note) {
        // Progress and results clear showingNote, so withdrawing a note leaves their text on
        // screen.
        if (showingNote) visible = false;
        showingNote = false;
        return;
    }
    showingNote = true;
    visible = true;
    label = *note;
    tooltip = *note;
    cancelVisible = false;
    barVisible = working;
    // Without work the bar is hidden, so its old mode can stay.
    barIndeterminate = working ? true : barIndeterminate;
    barAnimating = working;
}

void MediaImportStatusLine::update(const MediaImportCoordinator::Update& update) {
    const auto copy = MediaImportPresentation::progress(update);
    showingNote = false;
    visible = true;
    label = copy.text;
    cancelVisible = true;
    barVisible = true;
    if (copy.fraction) {
        barIndeterminate = false;
        barValue = *copy.fraction;
        barAnimating = false;
    } else {
        barIndeterminate = true;
        barAnimating = true;
    }
}

void MediaImportStatusLine::finish(const MediaImportCoordinator::Result& result) {
    const auto copy = MediaImportPresentation::finished(result);
    showingNote = false;
    visible = true;
    label = copy.text;
    cancelVisible = false;
    barAnimating = false;
    if (copy.fraction) {
        barIndeterminate = false;
        barValue = *copy.fraction;
    } else {
        // A result without a fraction, as after a cancelled run, leaves nothing to measure; the
        // next progress update shows the bar again.
        barVisible = false;
    }
}

}  // namespace scribwell
