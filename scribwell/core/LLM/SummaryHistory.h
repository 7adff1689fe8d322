#pragma once
// Every earlier "summary.md" of a session, kept in its "summary-history"
// folder under the local time it was replaced: "yyyyMMdd-HHmmss-SSS.md".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class SummaryHistory {
public:
    using Clock = std::chrono::system_clock;

    struct Version {
        std::filesystem::path file;
        Clock::time_point date;
        bool operator==(const Version&) const = default;
    };

    // Copies the current "summary.md" into the history. Throws
    // platform::FileError when a summary exists but could not be kept (it
    // can't be read, or the copy can't be written): it must not be replaced then.
    // The meeting's folder is opened under its own name (never through a
    // link there) and judged: a folder that is no meeting of ours throws.
    static void archive(const std::filesystem::path& session, Clock::time_point now);
    // The same in a meeting's folder judged before, wherever it has gone.
    static void archive(const OurMeeting& meeting, Clock::time_point now);
    // Archives, then writes the trimmed text and a line break as "summary.md";
    // a failed archive leaves "summary.md" as it was. Throws platform::FileError,
    // also when the folder is no meeting of ours or its name is a link.
    static void replace(const std::string& text, const std::filesystem::path& session, Clock::time_point now);
    // The same in a meeting's folder judged before, wherever it has gone.
    static void replace(const std::string& text, const OurMeeting& meeting, Clock::time_point now);
    // Newest first.
    static std::vector<Version> versions(const std::filesystem::path& session);

    static std::string stamp(Clock::time_point time);
    static std::optional<Clock::time_point> date(const std::string& stamp);
};

}  // namespace scribwell
