#pragma once
// The import status line's text and bar value for a progress update or the
// result of a run, in the interface language.
#include <optional>
#include <string>

#include "scribwell/core/Import/MediaImportCoordinator.h"

namespace scribwell {

struct MediaImportPresentation {
    struct Copy {
        std::string text;
        std::optional<double> fraction;  // none: no measurable progress
        bool operator==(const Copy&) const = default;
    };

    // "Importing 2 of 5 · talk.m4a · converting".
    static Copy progress(const MediaImportCoordinator::Update& update);
    // "Imported 3 · 1 already here", "Import cancelled"…
    static Copy finished(const MediaImportCoordinator::Result& result);
};

}  // namespace scribwell
