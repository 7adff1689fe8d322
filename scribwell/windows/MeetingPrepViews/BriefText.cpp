/*
 * Turns a coming meeting and its brief into strings, with no drawing. formatted is the base for
 * every date and time; when and described build on it, and lines puts the whole brief together as
 * an ordered list, each entry with its kind and the space after it. The current time is passed in
 * by the caller, so one call works with one moment throughout. Results also depend on the local
 * time zone, the default locale and the interface language.
 */
#include "scribwell/windows/MeetingPrepViews/BriefText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <chrono>
#include <ctime>
#include <memory>

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

namespace {

// The calendar fields in local time. Rounding down instead of towards zero keeps a time before
// 1970 in its own second, and localtime_r fills the caller's own struct, not a shared one.
std::tm localParts(SystemTime time) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts {};
    ::localtime_r(&t, &parts);
    return parts;
}

}  // namespace

// The language comes from the interface and the country from the default locale: an English
// interface on a machine set to Germany asks for en_DE. ICU then picks the order and punctuation
// for the skeleton's fields.
std::string BriefText::formatted(SystemTime time, const char* skeleton) {
    const icu::Locale current = icu::Locale::getDefault();
    const char* language = interface_language::current() == InterfaceLanguage::russian ? "ru" : "en";
    const icu::Locale locale(language, current.getCountry());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString::fromUTF8(skeleton), locale, status));
    // An ICU failure gives an empty string, and the callers join it in without a check.
    if (U_FAILURE(status) || !format) return {};
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, as a double.
    const double millis = double(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    format->format(millis, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string BriefText::when(const UpcomingMeeting& meeting, SystemTime now) {
    const auto start = localParts(meeting.start), today = localParts(now);
    const std::string time = formatted(meeting.start, "Hm");
    // The day of the year alone would not do: 4 March is day 62 in both 2025 and 2026, so the year
    // is compared too.
    if (start.tm_year == today.tm_year && start.tm_yday == today.tm_yday) {
        // Whole minutes, the rest dropped: 45 minutes 50 seconds are 2750 seconds and give 45.
        const long minutes = long(std::chrono::duration_cast<std::chrono::seconds>(meeting.end - meeting.start).count() / 60);
        return time + " \u00b7 " + std::to_string(minutes) + localised(" min", " мин");
    }
    return formatted(meeting.start, "dMMM") + ", " + time;
}

// Fourteen names give the first twelve and " and 2 more"; exactly twelve get no ending, and an
// empty list gives an empty string.
std::string BriefText::people(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < 12; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > 12) {
        const std::string more = std::to_string(names.size() - 12);
        out += interface_language::current() == InterfaceLanguage::russian ? " и ещё " + more : " and " + more + " more";
    }
    return out;
}

std::string BriefText::described(const MeetingPrep::Match& match, SystemTime now) {
    const auto& r = match.recording;
    const bool thisYear = localParts(r.started).tm_year == localParts(now).tm_year;
    std::string out = formatted(r.started, thisYear ? "dMMM" : "dMMMy") + ", ";
    // The recording's own title wins, then the calendar's, then the folder's name, so there is a
    // name even for an untitled recording.
    if (r.title)
        out += *r.title;
    else if (r.calendarTitle)
        out += *r.calendarTitle;
    else
        out += r.dir.filename().string();
    if (match.reason == MeetingPrep::Match::Reason::sameTitle)
        out += localised(" (going by the title only)", " (совпало только название)");
    return out;
}

std::vector<BriefText::Line> BriefText::lines(const MeetingPrep::Brief& brief, SystemTime now) {
    using Kind = Line::Kind;
    std::vector<Line> out;
    if (brief.people.empty() && !brief.match) {
        out.push_back({Kind::note, {},
                       localised("Nobody on the invitation, and no earlier meeting under this name.",
                                 "В приглашении никого нет, и встреч с таким названием раньше не было."),
                       4});
        return out;
    }
    if (!brief.people.empty())
        out.push_back({Kind::labelled, localised("Who's coming", "Кто будет"), people(brief.people), 4});
    // Someone is on the invitation if this is reached, because the case with neither people nor a
    // match has returned above. That is why the text can say "these people".
    if (!brief.match) {
        out.push_back({Kind::note, {},
                       localised("No earlier meeting with these people.", "Прошлой встречи с этими людьми не нашлось."),
                       4});
        return out;
    }
    out.push_back({Kind::labelled, localised("Last time", "В прошлый раз"), described(*brief.match, now), 8});
    for (const auto& section : brief.sections) {
        out.push_back({Kind::heading, {}, section.heading, 2});
        // The last line of a section gets the wide gap, which sets the sections apart: three lines
        // are followed by 2, 2 and 8.
        for (size_t i = 0; i < section.lines.size(); ++i)
            out.push_back({Kind::bullet, {}, section.lines[i], i + 1 == section.lines.size() ? 8.0 : 2.0});
    }
    if (brief.sections.empty())
        out.push_back({Kind::note, {},
                       brief.hasSummary ? localised("Its summary has no decisions or tasks.",
                                                    "В итоге той встречи нет ни решений, ни задач.")
                                        : localised("That recording has no summary yet.", "Итога у той записи пока нет."),
                       4});
    return out;
}

}  // namespace scribwell
