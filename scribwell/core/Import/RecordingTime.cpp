/*
 * Dates an imported recording by asking three sources in a fixed order: the media container, the
 * file name, the file system's birth time. The first date that is both present and plausible wins,
 * and the caller's own time fills in when none does. The answer carries a source tag, whose text
 * form is written and read back here and is also compared literally when judging whether a date is
 * approximate, so those texts have to change together.
 */
#include "scribwell/core/Import/RecordingTime.h"

#include <cctype>
#include <ctime>
#include <regex>

#include "platform/fs/FileStatus.h"
#include "platform/media/MediaInfo.h"
#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// 2001-01-01T00:00:00Z.
constexpr std::chrono::seconds referenceDate{978307200};

// Both bounds are strict. With `now` at noon on 15 March, anything before noon on 16 March passes,
// while a container date left at 1970 fails and lets the next source speak.
bool plausible(RecordingTime::Time date, RecordingTime::Time now) {
    return date > RecordingTime::Time(referenceDate) && date < now + std::chrono::seconds(86400);
}

// The file system's creation (birth) time; none where it keeps none.
std::optional<RecordingTime::Time> creationDate(const fs::path& file) {
    return platform::fileBirthTime(file);
}

}  // namespace

std::string RecordingTime::rawValue(Source source) {
    switch (source) {
    case Source::fileMetadata: return "file-metadata";
    case Source::fileName: return "filename";
    case Source::fileDate: return "file-date";
    case Source::estimated: return "estimated";
    }
    return "estimated";
}

std::optional<RecordingTime::Source> RecordingTime::fromRawValue(std::string_view raw) {
    // A new source has to be added to this list as well, or its text would be written but never
    // read back.
    for (Source source : {Source::fileMetadata, Source::fileName, Source::fileDate, Source::estimated})
        if (raw == rawValue(source)) return source;
    return std::nullopt;
}

// An absent source counts as not approximate.
bool RecordingTime::isApproximate(const std::optional<std::string>& source) {
    return source && (*source == "file-date" || *source == "estimated");
}

std::optional<RecordingTime::Time> RecordingTime::embeddedDate(const fs::path& file) {
    std::optional<std::string> text;
    try {
        text = platform::inspectMedia(file).creationTime;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    // The container writes ISO 8601 in UTC, often with microseconds
    // ("2024-03-15T09:00:00.000000Z"); the fraction is dropped.
    std::string value = *text;
    // Index 10 is the separator between date and time, so "2024-03-15 09:00:00" gets its "T" here.
    if (value.size() > 10 && value[10] == ' ') value[10] = 'T';
    // Index 19 is just past the seconds. In the example above the loop stops at 26, and erasing 7
    // characters leaves "2024-03-15T09:00:00Z". A shorter text gives npos and stays as it is.
    if (auto dot = value.find('.', 19); dot == 19) {
        size_t end = dot + 1;
        while (end < value.size() && std::isdigit(static_cast<unsigned char>(value[end]))) ++end;
        value.erase(dot, end - dot);
    }
    // Exactly 19 characters means that no zone was given; the time is then taken as UTC.
    if (value.size() == 19) value += 'Z';
    auto parsed = parseIsoDate(value);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<RecordingTime::Time> RecordingTime::dateInName(const std::string& name) {
    // Separators inside the date and inside the time are optional, but at least one must stand
    // between the two: "20240315_0900" matches, "202403150900" does not. The digit checks at both
    // ends keep a longer number from being cut into a date. Only the first match is tried, even if
    // it turns out to be no real date.
    static const std::regex pattern(
        "(?:^|[^0-9])(20[0-9]{2})[-._]?([0-9]{2})[-._]?([0-9]{2})[ _T-]+([0-9]{2})[.:_-]?([0-9]{2})(?:[.:_-]?([0-9]{2}))?(?![0-9])");
    std::smatch match;
    if (!std::regex_search(name, match, pattern)) return std::nullopt;
    auto number = [&](int group) { return std::stoi(match[group].str()); };
    std::tm wanted{};
    wanted.tm_year = number(1) - 1900;
    wanted.tm_mon = number(2) - 1;
    wanted.tm_mday = number(3);
    wanted.tm_hour = number(4);
    wanted.tm_min = number(5);
    wanted.tm_sec = match[6].matched ? number(6) : 0;
    wanted.tm_isdst = -1;
    // mktime normalises its argument in place, turning 31 April into 1 May, so it gets a copy and
    // `wanted` keeps the digits for the comparison.
    std::tm local = wanted;
    std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // Valid only when the moment reads back as the same wall-clock time:
    // month 13, 31 April, hour 24 or a time skipped by the clock change don't.
    std::tm back{};
    localtime_r(&t, &back);
    if (back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon || back.tm_mday != wanted.tm_mday ||
        back.tm_hour != wanted.tm_hour || back.tm_min != wanted.tm_min || back.tm_sec != wanted.tm_sec)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

RecordingTime::Found RecordingTime::resolve(const fs::path& file, Time now) {
    if (auto date = embeddedDate(file); date && plausible(*date, now)) return {*date, Source::fileMetadata};
    if (auto date = dateInName(file.filename().string()); date && plausible(*date, now)) return {*date, Source::fileName};
    if (auto date = creationDate(file); date && plausible(*date, now)) return {*date, Source::fileDate};
    return {now, Source::estimated};
}

}  // namespace scribwell
