#pragma once
// The section of the summary prompt that carries the user's own notes and
// the moments they marked while the meeting ran.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/Sessions/Transcript.h"

namespace scribwell {

class SummaryNotes {
public:
    static constexpr size_t notesLimit = 8000;  // characters of the trimmed notes
    static constexpr size_t marksLooked = 30;   // the last marks only

    // Nothing when the trimmed notes are empty and no mark gives a moment.
    static std::optional<std::string> promptSection(const std::string& notes, const std::vector<int64_t>& marks,
                                                    const Transcript& transcript);
    // The first `count` characters (grapheme clusters) of the text.
    static std::string prefix(const std::string& text, size_t count);
};

}  // namespace scribwell
