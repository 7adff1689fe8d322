#pragma once
// The user's calendars: iCalendar files (".ics") in one folder chosen in the
// settings. Each file is one calendar; a sub-folder groups its files under an
// account of that name. Without a folder there is no calendar access.
//
// Recurring events are expanded into their occurrences (RRULE, RDATE,
// EXDATE, and moved or changed occurrences given as their own components
// with a RECURRENCE-ID). A time written in a zone is read in the system's
// zone database when the zone's name (or its Windows name) is known there,
// else in the zone the file describes, as long as that zone's rules repeat
// at most yearly and change a bounded number of times (else the events
// written in it are left out); floating times and dates are taken in the
// machine's zone. A wall-clock time the clocks skip takes the offset before
// the skip, one they repeat the first of its two instants.
//
// A calendar file is anyone's invitation, so none costs more than its
// share. A file is split into flat events before anything is built from it
// (components nested past a bound, and events past a size, are passed
// over). What is kept of a file is what may fall near the stretch of time
// asked about (a day before it to eight days after): an event that cannot
// is looked at and left, so that a calendar's past, however long, takes
// no place from the meeting of the moment. It is held between queries
// while the file's size and times are unchanged and the stretch asked
// about lies within what was read for; each query reads only files that
// changed. The bytes a query reads, and the events it holds, are bounded:
// the files are taken in turn, those held from earlier queries first (a
// calendar the user keeps stays ahead of files that arrive after it, and
// costs no reading while it is unchanged), then the others oldest first,
// and each is read whole up to its own bound before the next is read at
// all; a file the bytes of one query did not reach is read by a later one.
// A repeating event is expanded only over the stretch asked about, within
// steps bounded for each event, file and query. A file cut short by a
// bound is read as far as the bound and named once on standard error.
// Queries may come from any thread: they take turns, and one ends early
// when the current task is asked to stop.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class CalendarAuthorization { notDetermined, restricted, denied, fullAccess, writeOnly };

struct CalendarInfo {
    std::string id;       // X-WR-RELCALID, else the file's path inside the folder
    std::string title;    // X-WR-CALNAME, else the file name without ".ics"
    std::string account;  // the sub-folder's name, else "Local"
    std::optional<std::string> color;  // COLOR or X-WR-CALCOLOR, as written
    std::filesystem::path file;
    bool operator==(const CalendarInfo&) const = default;
};

struct CalendarParticipant {
    // CUTYPE: a person unless the file says otherwise.
    enum class Kind { person, group, resource, room, unknown };

    std::optional<std::string> name;  // CN
    std::optional<std::string> url;   // the address, "mailto:" included
    Kind kind = Kind::person;
    bool declined = false;  // PARTSTAT=DECLINED
};

struct CalendarEvent {
    using Time = std::chrono::system_clock::time_point;
    std::string calendarId;
    std::optional<std::string> identifier;  // UID
    std::optional<std::string> title;       // SUMMARY
    Time start;
    Time end;
    bool allDay = false;
    bool cancelled = false;
    std::optional<std::string> location;
    std::optional<std::string> url;
    bool hasNotes = false;
    std::optional<std::string> notes;  // DESCRIPTION
    std::vector<CalendarParticipant> attendees;
    std::optional<CalendarParticipant> organizer;  // ORGANIZER
};

class CalendarStore {
public:
    using Time = std::chrono::system_clock::time_point;

    // What one query may cost. A step is about a microsecond's work: a
    // period of a rule looked at, an occurrence worked out or described.
    struct Limits {
        size_t fileBytes = size_t(32) << 20;    // read of one file; past it, up to its last whole event there
        size_t queryBytes = size_t(64) << 20;   // read by one query, all files together; what is held costs nothing
        size_t headerBytes = size_t(64) << 10;  // read of one file to learn its name and colour
        size_t calendars = 1000;                // calendar files listed at most
        size_t folderEntries = 20000;           // entries of the folder looked at to choose them
        size_t fileEvents = 50000;              // of one file, of those that may fall near the stretch asked about
        size_t queryEvents = 100000;            // held by one query, all files together, counted alike
        size_t depth = 8;                       // components within each other
        size_t eventBytes = size_t(1) << 20;    // of one event's lines; a larger event is passed over
        size_t heldBytes = size_t(192) << 20;   // what is kept between queries, every folder's files together, about
        int64_t zoneSteps = 4000000;            // working out the zones that files describe, in one query
        int64_t eventSteps = 20000;
        int64_t fileSteps = 400000;
        int64_t querySteps = 1600000;
        size_t eventOccurrences = 500;     // of one event in one query
        size_t queryOccurrences = 10000;  // of all events in one query, shared by the files
    };

    explicit CalendarStore(std::optional<std::filesystem::path> folder);
    CalendarStore(std::optional<std::filesystem::path> folder, Limits limits);

    // fullAccess for a readable folder, denied for one that cannot be read,
    // notDetermined without a folder.
    CalendarAuthorization authorizationStatus() const;
    // Nobody is asked on this platform: granted exactly when the folder can be read.
    bool requestFullAccess() const;

    // Every calendar, ordered by file path. Unreadable files are skipped.
    // Past `calendars` files, those taken are the first in the order the
    // files are read in (see above).
    std::vector<CalendarInfo> calendars() const;
    // The events (occurrences) of the given calendars that overlap [from, to],
    // in no particular order.
    std::vector<CalendarEvent> events(Time from, Time to, const std::vector<CalendarInfo>& calendars) const;

    const std::optional<std::filesystem::path>& folder() const { return folder_; }

private:
    std::optional<std::filesystem::path> folder_;
    Limits limits_;
};

}  // namespace platform
