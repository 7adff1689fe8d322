#pragma once
// The words of an upcoming meeting's row and brief, without a widget: the
// row's time text, the brief's lines and their pieces.
#include <string>
#include <vector>

#include "scribwell/core/Companion/MeetingPrep.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

namespace scribwell {

struct BriefText {
    // A date or time in the interface language's form of the user's locale:
    // "Hm" (14:30), "dMMM" (4 Mar), "dMMMy" (4 Mar 2025).
    static std::string formatted(SystemTime time, const char* skeleton);

    // "14:30 · 45 min" for a meeting today, else "4 Mar, 14:30".
    static std::string when(const UpcomingMeeting& meeting, SystemTime now);
    // The first 12 names, then how many more.
    static std::string people(const std::vector<std::string>& names);
    // "4 Mar, Weekly sync", with " (going by the title only)" for a title match.
    static std::string described(const MeetingPrep::Match& match, SystemTime now);

    // One line of the brief.
    struct Line {
        enum class Kind { note, labelled, heading, bullet };
        Kind kind;
        std::string label;  // labelled lines
        std::string text;
        double spacingAfter;
    };
    static std::vector<Line> lines(const MeetingPrep::Brief& brief, SystemTime now);
};

}  // namespace scribwell
