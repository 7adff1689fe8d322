#pragma once
// The parts of an iCalendar text that this program reads, split out line
// by line before anything is built from them: the calendar's own
// properties, each event, and each time zone with its STANDARD and
// DAYLIGHT parts. A part comes out flat: its own property lines that this
// program uses, unfolded, and nothing nested inside it (an event's alarms
// are passed over), so whatever a library builds from it is one level deep
// and as large as the part at most.
//
// A component nested deeper than a bound is passed over with the part that
// holds it, and so is a part larger than a bound; past a number of parts
// the text is read no further, and a part the text ends inside is left
// out. What was passed over is told in `problems`, each kind once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CalendarScanner {
public:
    struct Limits {
        size_t depth = 8;                       // components within each other, the calendar itself included
        size_t parts = 100000;                  // events, zones and their parts, the calendar's own properties
        size_t partBytes = size_t(1) << 20;     // the kept lines of one event or zone
        size_t lineBytes = size_t(256) << 10;   // one unfolded line; a longer one is left out
        size_t attendees = 1000;                // an event's ATTENDEE lines kept
    };

    struct Part {
        enum class Kind { calendarProperty, event, zone };
        Kind kind = Kind::event;
        // A property line, or "BEGIN:…" and the kept lines and "END:…",
        // each line ending in CR LF.
        std::string text;
        // A zone's STANDARD and DAYLIGHT parts, each as `text` is.
        std::vector<std::string> pieces;
        // Where the part ends in the scanned text.
        size_t end = 0;
    };

    CalendarScanner(std::string_view text, const Limits& limits);

    // The next part; nothing at the end of the text, past the bound of
    // parts, or once the current task is asked to stop.
    std::optional<Part> next();

    // A calendar (VCALENDAR) began in the text read so far.
    bool calendarSeen() const { return calendarSeen_; }
    // Parts were left unread at the bound of parts.
    bool cut() const { return cut_; }
    // The current task was asked to stop before the end.
    bool stopped() const { return stopped_; }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    enum class Open { calendar, event, zone, piece, other };
    // The next unfolded line into `line_`; false at the end of the text.
    bool nextLine();
    void problem(const std::string& what);
    // The part being gathered is passed over, for `why`.
    void refuse(const std::string& why);
    bool startPart();
    void keep(std::string& into);

    std::string_view text_;
    Limits limits_;
    size_t at_ = 0;
    std::string line_;
    bool lineTooLong_ = false;
    size_t lines_ = 0;
    std::vector<Open> open_;
    size_t deeper_ = 0;  // components open beyond the depth bound
    size_t parts_ = 0;
    Part part_;
    std::string piece_;
    size_t partBytes_ = 0;  // of the event or zone being gathered, its parts included
    size_t attendees_ = 0;
    std::optional<std::string> refused_;
    bool calendarSeen_ = false;
    bool cut_ = false;
    bool stopped_ = false;
    std::vector<std::string> problems_;
};

}  // namespace platform
