#pragma once
// The import progress line that the status window and the recordings window
// each carry.
#include <optional>
#include <string>

#include "scribwell/windows/Surfaces/MediaImportService.h"

namespace scribwell {

class ImportStatusView {
public:
    virtual ~ImportStatusView() = default;
    virtual void update(const MediaImportUpdate& update) = 0;
    virtual void finish(const MediaImportResult& outcome) = 0;
    virtual void showNote(const std::optional<std::string>& note, bool working) = 0;
    virtual bool showingNote() const = 0;
    // Hides the view and forgets the note.
    virtual void hideNote() = 0;
};

}  // namespace scribwell
