#pragma once
// When a recording that arrives as a file began: the creation date inside
// the media file, else a date and time in its name, else the file's own
// creation date, else the caller's present time, with a tag that says which.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scribwell {

struct RecordingTime {
    using Time = std::chrono::system_clock::time_point;

    enum class Source { fileMetadata, fileName, fileDate, estimated };
    // "file-metadata", "filename", "file-date", "estimated".
    static std::string rawValue(Source source);
    // Exactly those four texts, case-sensitive.
    static std::optional<Source> fromRawValue(std::string_view raw);

    struct Found {
        Time date;
        Source source;
        bool operator==(const Found&) const = default;
    };

    // Never fails: whatever can't be read is skipped. A date counts only when
    // it lies after 2001-01-01T00:00:00Z and before `now` plus one day.
    static Found resolve(const std::filesystem::path& file, Time now);

    // True exactly for "file-date" and "estimated".
    static bool isApproximate(const std::optional<std::string>& source);

    // The first date and time in a file name, read as local wall-clock time.
    static std::optional<Time> dateInName(const std::string& name);
    // The creation date the media container carries.
    static std::optional<Time> embeddedDate(const std::filesystem::path& file);
};

}  // namespace scribwell
