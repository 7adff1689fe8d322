/*
 * Splits the text of an iCalendar file into flat parts in one forward pass, so that little more
 * than the part being gathered is held at a time. next() takes unfolded lines from nextLine(),
 * follows BEGIN and END on a stack of open components, and lets the innermost one decide which
 * properties are kept. A calendar property comes back at once, an event or zone at its END. The
 * bounds leave out a line, a component or a whole part, or end the scan, and add a message to the
 * problems.
 */
#include "platform/calendar/CalendarScanner.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "platform/dispatch/Tasks.h"

namespace platform {
namespace {

// A line's name: what comes before its first ';' or ':', in capitals.
std::string lineName(std::string_view line) {
    // Without either separator the whole line is the name. The cut at 64 bytes spares copying a
    // long line, and is longer than any name compared here.
    const size_t end = std::min(line.find_first_of(";:"), line.size());
    std::string name(line.substr(0, std::min<size_t>(end, 64)));
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The component a BEGIN or END line names, in capitals.
std::string componentNamed(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1, 64);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string name(value);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool among(const std::string& name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// The properties this program reads, by where they stand.
bool calendarProperty(const std::string& name) { return among(name, {"X-WR-CALNAME", "X-WR-RELCALID", "COLOR", "X-WR-CALCOLOR"}); }
bool eventProperty(const std::string& name) {
    return among(name, {"UID", "SUMMARY", "DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE", "RECURRENCE-ID", "LOCATION",
                        "URL", "DESCRIPTION", "ATTENDEE", "ORGANIZER", "STATUS"});
}
bool pieceProperty(const std::string& name) { return among(name, {"DTSTART", "TZOFFSETFROM", "TZOFFSETTO", "RRULE", "RDATE"}); }

}  // namespace

// The text is viewed, not copied: its bytes must outlive the scanner.
CalendarScanner::CalendarScanner(std::string_view text, const Limits& limits) : text_(text), limits_(limits) {
    // A byte order mark before the first line.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

void CalendarScanner::problem(const std::string& what) {
    if (std::find(problems_.begin(), problems_.end(), what) == problems_.end()) problems_.push_back(what);
}

// The first reason stands until the part's END, where next() reports it once and drops the part.
void CalendarScanner::refuse(const std::string& why) {
    if (!refused_) refused_ = why;
}

bool CalendarScanner::nextLine() {
    if (at_ >= text_.size()) return false;
    line_.clear();
    lineTooLong_ = false;
    // A line goes on in the lines after it that begin with a blank.
    bool first = true;
    // The first piece is taken whatever it begins with, so each call moves forward. "SUMMARY:Mee"
    // followed by " ting" becomes "SUMMARY:Meeting".
    while (at_ < text_.size() && (first || text_[at_] == ' ' || text_[at_] == '\t')) {
        const char* begins = text_.data() + at_;
        const void* feed = std::memchr(begins, '\n', text_.size() - at_);
        const size_t length = feed ? size_t(static_cast<const char*>(feed) - begins) : text_.size() - at_;
        at_ += length + (feed ? 1 : 0);
        std::string_view piece(begins, length);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // This piece begins with the blank the loop tested, so there is a character to remove even
        // after the carriage return went.
        if (!first) piece.remove_prefix(1);
        first = false;
        if (line_.size() + piece.size() > limits_.lineBytes) {
            lineTooLong_ = true;
            // Keeps what still fits: with a bound of 10 and 8 bytes held, a piece of 5 gives 2.
            // Reading goes on to the line's end, so its rest isn't taken for new lines.
            piece = piece.substr(0, limits_.lineBytes - std::min(limits_.lineBytes, line_.size()));
        }
        line_.append(piece);
    }
    return true;
}

bool CalendarScanner::startPart() {
    if (parts_ >= limits_.parts) {
        cut_ = true;
        // Moving to the end makes later calls to next() find nothing as well.
        at_ = text_.size();
        problem("holds more than " + std::to_string(limits_.parts) + " events, time zones and calendar names; read up to there");
        return false;
    }
    ++parts_;
    return true;
}

void CalendarScanner::keep(std::string& into) {
    // Kept as one line of its own: a carriage return or a NUL inside it
    // must not end it early.
    for (char& c : line_)
        if (c == '\r' || c == '\0') c = ' ';
    into += line_;
    into += "\r\n";
}

std::optional<CalendarScanner::Part> CalendarScanner::next() {
    while (nextLine()) {
        if (++lines_ % 4096 == 0 && currentStopToken().stop_requested()) {
            stopped_ = true;
            return std::nullopt;
        }
        const std::string name = lineName(line_);
        if (name == "BEGIN") {
            // Past the bound components are only counted, so the stack can't grow with the text.
            // With a depth of 8, the ninth BEGIN makes `deeper_` 1, and its END takes it back to 0
            // before the stack is touched.
            if (deeper_ > 0 || open_.size() >= limits_.depth) {
                ++deeper_;
                const std::string deep = "nests components more than " + std::to_string(limits_.depth) + " deep; ";
                if (std::any_of(open_.begin(), open_.end(), [](Open o) { return o == Open::event || o == Open::zone; }))
                    refuse(deep + "the event or time zone holding them is passed over");
                else
                    problem(deep + "they are passed over");
                continue;
            }
            const std::string component = componentNamed(line_);
            const Open within = open_.empty() ? Open::other : open_.back();
            // Whatever is not recognised where it stands opens as `other`, which keeps no lines:
            // an alarm's DESCRIPTION is not taken for its event's.
            Open opens = Open::other;
            if (open_.empty() && component == "VCALENDAR") {
                opens = Open::calendar;
                calendarSeen_ = true;
            } else if (within == Open::calendar && (component == "VEVENT" || component == "VTIMEZONE")) {
                if (!startPart()) return std::nullopt;
                opens = component == "VEVENT" ? Open::event : Open::zone;
                // The part before was moved out or dropped, so text, pieces and counts all start
                // afresh here.
                part_ = Part{};
                part_.kind = opens == Open::event ? Part::Kind::event : Part::Kind::zone;
                part_.text = "BEGIN:" + component + "\r\n";
                partBytes_ = part_.text.size();
                attendees_ = 0;
                refused_.reset();
            } else if (within == Open::zone && (component == "STANDARD" || component == "DAYLIGHT")) {
                if (!startPart()) return std::nullopt;
                opens = Open::piece;
                piece_ = "BEGIN:" + component + "\r\n";
            }
            open_.push_back(opens);
            continue;
        }
        if (name == "END") {
            if (deeper_ > 0) {
                --deeper_;
                continue;
            }
            // An END with nothing open is ignored; otherwise it closes the innermost component,
            // whatever name it gives.
            if (open_.empty()) continue;
            const Open closes = open_.back();
            open_.pop_back();
            if (closes == Open::piece) {
                piece_ += piece_.compare(0, 14, "BEGIN:STANDARD") == 0 ? "END:STANDARD\r\n" : "END:DAYLIGHT\r\n";
                part_.pieces.push_back(std::move(piece_));
                piece_.clear();
            } else if (closes == Open::event || closes == Open::zone) {
                part_.text += closes == Open::event ? "END:VEVENT\r\n" : "END:VTIMEZONE\r\n";
                // `at_` already stands past the END line and its line break.
                part_.end = at_;
                if (refused_) {
                    problem(*refused_);
                    refused_.reset();
                    continue;
                }
                // A member is not moved from by a plain return; without the move the whole text
                // would be copied.
                return std::move(part_);
            }
            continue;
        }
        if (deeper_ > 0 || open_.empty()) continue;
        const Open within = open_.back();
        const bool wanted = (within == Open::calendar && calendarProperty(name)) || (within == Open::event && eventProperty(name)) ||
                            (within == Open::zone && name == "TZID") || (within == Open::piece && pieceProperty(name));
        if (!wanted) continue;
        // Tested after `wanted`, so a long line of a property nobody reads is not reported.
        if (lineTooLong_) {
            problem("holds a line longer than " + std::to_string(limits_.lineBytes >> 10) + " KB; it is left out");
            continue;
        }
        if (within == Open::calendar) {
            if (!startPart()) return std::nullopt;
            Part property;
            property.kind = Part::Kind::calendarProperty;
            keep(property.text);
            property.end = at_;
            return property;
        }
        // The count rises only on an event's ATTENDEE lines. With a bound of 1000 the 1001st is
        // dropped without a message, and the event stays.
        if (within == Open::event && name == "ATTENDEE" && ++attendees_ > limits_.attendees) continue;
        // A refused part gathers nothing more, but its components are still followed to find its
        // END.
        if (refused_) continue;
        keep(within == Open::piece ? piece_ : part_.text);
        // Lines of a zone's pieces count towards the zone's size too; the 2 is the CR LF that
        // keep() adds. As the test comes after the line is kept, a part may pass the bound by one
        // line before it is refused.
        partBytes_ += line_.size() + 2;
        if (partBytes_ > limits_.partBytes)
            refuse("holds an event or time zone larger than " + std::to_string(limits_.partBytes >> 10) + " KB; it is passed over");
    }
    // A part still open here is never returned, so callers only see events and zones that were
    // closed.
    return std::nullopt;
}

}  // namespace platform
