/*
 * Tells how far a zone is from UTC at an instant and turns wall-clock times into instants. Zones
 * come from the system's zone database, from a description made of rules, or from the C library's
 * own setting. The first two are boiled down to a sorted table of changes that is worked out up to
 * some year and folded back by 400-year spans past it, so a lookup is one binary search. named()
 * reads database files and remembers the results under a mutex; described() runs each part's rule
 * through Recurrence within the steps and changes the caller allows.
 */
#include "platform/calendar/TimeZone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/calendar/WindowsZoneNames.h"
#include "platform/fs/AtomicFile.h"

namespace platform {
namespace {

constexpr int64_t secondsADay = 86400;
// The Gregorian calendar repeats itself every 400 years, weekdays and all.
constexpr int64_t fourCenturies = int64_t(146097) * secondsADay;
// Changes are worked out up to the start of this year; past it the 400
// years before it repeat.
constexpr int64_t repeatsFromYear = 2800;
// No zone is further than this from UTC.
constexpr int32_t widestOffset = 26 * 3600;

// Midnight of a date as plain seconds with no zone applied; the table's end and the rule dates
// below are reckoned from it.
int64_t wallClock(int64_t year, int month, int day) { return Recurrence::localSeconds({year, month, day, 0, 0, 0}); }

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

class FixedZone : public TimeZone {
public:
    explicit FixedZone(int32_t offset) : offset_(offset) {}
    int32_t offsetAt(int64_t) const override { return offset_; }

private:
    int32_t offset_;
};

class MachineZone : public TimeZone {
public:
    int32_t offsetAt(int64_t instant) const override {
        // The C library reckons years in an int: well beyond any calendar's.
        const time_t t = time_t(std::clamp<int64_t>(instant, -(int64_t(1) << 40), int64_t(1) << 40));
        std::tm tm{};
        // A time the C library cannot convert is taken as UTC.
        if (!localtime_r(&t, &tm)) return 0;
        return int32_t(std::clamp<long>(tm.tm_gmtoff, -widestOffset, widestOffset));
    }
};

// Offsets from a table of changes, worked out up to the start of a year
// and repeated every 400 years past it.
class TableZone : public TimeZone {
public:
    using Change = std::pair<int64_t, int32_t>;  // from this instant on, this offset

    // Changes may come in any order. The sort is stable, so of two changes at the same instant the
    // one added later stays later, and it is the one offsetAt() finds.
    TableZone(int32_t initial, std::vector<Change> changes, int64_t repeatsFrom = repeatsFromYear)
        : initial_(initial), changes_(std::move(changes)), end_(wallClock(repeatsFrom, 1, 1)) {
        std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.first < b.first; });
    }

    int32_t offsetAt(int64_t instant) const override {
        const int64_t end = end_;
        // Folds the instant into the 400 years before the end, so the table has to be complete for
        // that span. An instant right at the end goes back by one span to its beginning, and the
        // last second before end + 400 years lands on end - 1.
        if (instant >= end) instant -= ((instant - end) / fourCenturies + 1) * fourCenturies;
        // Finds the first change strictly after the instant, so a change already holds at its own
        // second; the one before it applies.
        auto after = std::upper_bound(changes_.begin(), changes_.end(), instant,
                                      [](int64_t t, const Change& c) { return t < c.first; });
        return after == changes_.begin() ? initial_ : std::prev(after)->second;
    }

private:
    int32_t initial_;
    std::vector<Change> changes_;
    int64_t end_;
};

// A rule of a POSIX TZ text, as the end of a zone database file writes it
// ("CET-1CEST,M3.5.0,M10.5.0/3"): what holds after the file's last change.
class PosixRule {
public:
    static std::optional<PosixRule> parse(std::string_view text) {
        PosixRule r;
        size_t i = 0;
        int32_t offset = 0;
        // The cursor `i` is moved on by each helper. After a failure its position means nothing,
        // and the whole text is given up.
        if (!name(text, i) || !clock(text, i, offset) || std::abs(offset) > widestOffset) return std::nullopt;
        // The text states what to add to local time to reach UTC, the reverse of the offsets kept
        // here: the -1 of "CET-1" becomes +3600.
        r.standard_ = -offset;
        if (i == text.size()) return r;
        if (!name(text, i)) return std::nullopt;
        // Daylight time is an hour ahead of standard time unless the text gives its own offset.
        r.daylight_ = r.standard_ + 3600;
        if (i < text.size() && text[i] != ',') {
            if (!clock(text, i, offset) || std::abs(offset) > widestOffset) return std::nullopt;
            r.daylight_ = -offset;
        }
        r.changes_ = true;
        if (i == text.size()) {
            // The usual default where a text names no dates.
            r.begins_ = {'M', 3, 2, 0};
            r.ends_ = {'M', 11, 1, 0};
            return r;
        }
        // Both dates must be there and the text must end after the second; anything left over
        // refuses the rule.
        if (text[i] != ',' || !date(text, ++i, r.begins_, r.beginsAt) || i >= text.size() || text[i] != ',' ||
            !date(text, ++i, r.ends_, r.endsAt) || i != text.size())
            return std::nullopt;
        return r;
    }

    int32_t standard() const { return standard_; }

    // The changes of the years from `from` up to `repeatsFromYear`.
    void changesFrom(int64_t from, std::vector<TableZone::Change>& out) const {
        // A rule without daylight time has no yearly changes; its one offset is had from
        // standard().
        if (!changes_) return;
        for (int64_t y = from; y <= repeatsFromYear; ++y) {
            // Each change is stated in the time that holds until then, so daylight time begins by
            // the standard clock and ends by the daylight clock. For "CET-1CEST,M3.5.0,M10.5.0/3"
            // that is 02:00 - 1 h and 03:00 - 2 h, both 01:00 UTC. Where daylight time runs over
            // the new year the pair is out of order, which the table's sort puts right.
            out.push_back({dayOf(begins_, y) * secondsADay + beginsAt - standard_, daylight_});
            out.push_back({dayOf(ends_, y) * secondsADay + endsAt - daylight_, standard_});
        }
    }

private:
    struct Date {
        char kind = 'M';  // 'J' day 1-365 without 29 February, 'n' day 0-365, 'M' month.week.weekday
        // For 'M', `a` is the month, `b` the week from 1 to 5, with 5 meaning the last, and `c`
        // the weekday from 0 for Sunday. The other kinds use only `a`.
        int a = 0, b = 0, c = 0;
    };

    static bool name(std::string_view t, size_t& i) {
        // A name in angle brackets may hold digits and signs, as in "<+03>-3"; without them it is
        // letters only and ends at the first other character.
        if (i < t.size() && t[i] == '<') {
            const size_t close = t.find('>', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
            return true;
        }
        const size_t first = i;
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
        return i > first;
    }

    // Reads at most `digits` digits, which keeps the value far from overflowing. Further digits
    // stay unread and make the next check fail: in "M123" the 12 is read and a dot is then
    // missing.
    static bool number(std::string_view t, size_t& i, int& out, int digits) {
        const size_t first = i;
        out = 0;
        while (i < t.size() && i - first < size_t(digits) && std::isdigit(static_cast<unsigned char>(t[i]))) out = out * 10 + (t[i++] - '0');
        return i > first;
    }

    // [+-]hh[:mm[:ss]] in seconds.
    static bool clock(std::string_view t, size_t& i, int32_t& out) {
        int sign = 1;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
        int h = 0, m = 0, s = 0;
        // Hours go up to 167, a week less one hour, because a change may be set that far from its
        // date. parse() holds the zone offsets themselves to the narrower widestOffset.
        if (!number(t, i, h, 3) || h > 167) return false;
        if (i < t.size() && t[i] == ':') {
            if (!number(t, ++i, m, 2) || m > 59) return false;
            if (i < t.size() && t[i] == ':' && (!number(t, ++i, s, 2) || s > 59)) return false;
        }
        // The sign covers the minutes and seconds too: "-1:30" is -5400.
        out = sign * (h * 3600 + m * 60 + s);
        return true;
    }

    static bool date(std::string_view t, size_t& i, Date& d, int32_t& at) {
        if (i < t.size() && t[i] == 'J') {
            d.kind = 'J';
            if (!number(t, ++i, d.a, 3) || d.a < 1 || d.a > 365) return false;
        } else if (i < t.size() && t[i] == 'M') {
            d.kind = 'M';
            if (!number(t, ++i, d.a, 2) || d.a < 1 || d.a > 12 || i >= t.size() || t[i] != '.' || !number(t, ++i, d.b, 1) ||
                d.b < 1 || d.b > 5 || i >= t.size() || t[i] != '.' || !number(t, ++i, d.c, 1) || d.c > 6)
                return false;
        } else {
            d.kind = 'n';
            if (!number(t, i, d.a, 3) || d.a > 365) return false;
        }
        // A date without a time means 02:00.
        at = 7200;
        if (i < t.size() && t[i] == '/') return clock(t, ++i, at);
        return true;
    }

    // Days since 1970-01-01 of the date in year `y`.
    static int64_t dayOf(const Date& d, int64_t y) {
        const int64_t january1 = wallClock(y, 1, 1) / secondsADay;
        // This kind leaves 29 February out of its count, so from day 60 on a leap year needs one
        // more: J60 is 1 March in every year.
        if (d.kind == 'J') return january1 + d.a - 1 + (leapYear(y) && d.a >= 60 ? 1 : 0);
        // Counted from 0 with 29 February included, so 59 is 29 February in a leap year and 1
        // March otherwise.
        if (d.kind == 'n') return january1 + d.a;
        const int64_t first = wallClock(y, d.a, 1) / secondsADay;
        const int64_t next = d.a == 12 ? wallClock(y + 1, 1, 1) / secondsADay : wallClock(y, d.a + 1, 1) / secondsADay;
        // 1970-01-01 was a Thursday; Sunday is 0.
        const int weekday = int(((first + 4) % 7 + 7) % 7);
        // Goes to the first such weekday of the month, then on by whole weeks. For M10.5.0 in
        // 2024, 1 October is a Tuesday (2), so the first Sunday is 6 October; four weeks on is 3
        // November, and stepping back a week gives 27 October.
        int64_t day = first + (d.c - weekday + 7) % 7 + int64_t(d.b - 1) * 7;
        while (day >= next) day -= 7;
        return day;
    }

    int32_t standard_ = 0, daylight_ = 0;
    bool changes_ = false;
    Date begins_, ends_;
    int32_t beginsAt = 7200, endsAt = 7200;
};

// Big-endian reads within a byte string.
class Bytes {
public:
    explicit Bytes(std::string_view b) : b_(b) {}
    // Written as a subtraction so that a huge `at` or `n` cannot wrap round. u32() and s64() make
    // no check of their own and rely on this having been asked first.
    bool has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    uint32_t u32(size_t at) const {
        return uint32_t(uint8_t(b_[at])) << 24 | uint32_t(uint8_t(b_[at + 1])) << 16 | uint32_t(uint8_t(b_[at + 2])) << 8 |
               uint32_t(uint8_t(b_[at + 3]));
    }
    int64_t s64(size_t at) const { return int64_t(uint64_t(u32(at)) << 32 | u32(at + 4)); }
    std::string_view view() const { return b_; }

private:
    std::string_view b_;
};

// The name becomes part of a file path. A leading slash, an empty part, "." and ".." are refused,
// so that it cannot lead above the database folder.
bool validZoneName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '/') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' && c != '+' && c != '.') return false;
    size_t begin = 0;
    for (;;) {
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == name.size()) return true;
        begin = end + 1;
    }
}

// Null stands for a name that is refused, a file that gives no bytes and bytes that are no zone
// file alike; named() then tries its next spelling.
std::shared_ptr<const TimeZone> fromDatabase(std::string_view name) {
    if (!validZoneName(name)) return nullptr;
    auto bytes = readFile(std::string(TimeZone::databaseFolder()) + "/" + std::string(name), size_t(1) << 20);
    return bytes ? TimeZone::fromDatabaseFile(*bytes) : nullptr;
}

}  // namespace

const char* TimeZone::databaseFolder() { return "/usr/share/zoneinfo"; }

// Tries the offsets in force about a day before and a day after, and keeps a result only if the
// zone really has that offset at it. Where clocks go back, 02:30 happens twice and the earlier
// instant is taken. Where they go forward from 02:00 to 03:00, 02:30 does not exist and neither
// holds; the offset from before is used, which reads as 03:30 on the new clock.
int64_t TimeZone::instantOf(int64_t local) const {
    const int32_t before = offsetAt(local - secondsADay);
    const int32_t after = offsetAt(local + secondsADay);
    const int64_t early = local - before, late = local - after;
    const bool earlyHolds = offsetAt(early) == before, lateHolds = offsetAt(late) == after;
    if (earlyHolds && lateHolds) return std::min(early, late);
    if (earlyHolds) return early;
    if (lateHolds) return late;
    return early;
}

std::shared_ptr<const TimeZone> TimeZone::utc() {
    static const auto zone = std::make_shared<const FixedZone>(0);
    return zone;
}

std::shared_ptr<const TimeZone> TimeZone::machine() {
    static const auto zone = std::make_shared<const MachineZone>();
    return zone;
}

std::shared_ptr<const TimeZone> TimeZone::fromDatabaseFile(std::string_view data) {
    const Bytes b(data);
    // The bounds check has to come before substr(), which throws when it starts past the end. The
    // upper limits on the counts keep the block sizes worked out from them small.
    auto header = [&](size_t at, uint32_t counts[6]) {
        if (!b.has(at, 44) || data.substr(at, 4) != "TZif") return false;
        for (int i = 0; i < 6; ++i) counts[i] = b.u32(at + 20 + size_t(i) * 4);
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        return counts[4] >= 1 && counts[3] <= 100000 && counts[4] <= 256 && counts[1] <= 256 && counts[0] <= 256 &&
               counts[2] <= 10000 && counts[5] <= 65536;
    };
    uint32_t c[6];
    if (!header(0, c)) return nullptr;
    auto blockSize = [](const uint32_t n[6], size_t timeSize) {
        // In file order: change times, type indices, types of 6 bytes each, name characters, leap
        // seconds, and the two lists of flags.
        return size_t(n[3]) * timeSize + n[3] + size_t(n[4]) * 6 + n[5] + size_t(n[2]) * (timeSize + 4) + n[1] + n[0];
    };
    size_t at = 44;
    size_t timeSize = 4;
    // From version 2 on, the same data follows a second time with 8-byte times. The first block is
    // skipped and the second one read, which also reaches dates that 32 bits cannot hold.
    if (data[4] >= '2') {
        at += blockSize(c, 4);
        if (!header(at, c)) return nullptr;
        at += 44;
        timeSize = 8;
    }
    const size_t timecnt = c[3], typecnt = c[4];
    // This one check covers the reads of times, indices and types below.
    if (!b.has(at, blockSize(c, timeSize))) return nullptr;
    const size_t indices = at + timecnt * timeSize, types = indices + timecnt;
    std::vector<int32_t> offsets;
    for (size_t i = 0; i < typecnt; ++i) {
        const int32_t offset = int32_t(b.u32(types + i * 6));
        if (offset < -widestOffset || offset > widestOffset) return nullptr;
        offsets.push_back(offset);
    }
    std::vector<TableZone::Change> changes;
    for (size_t i = 0; i < timecnt; ++i) {
        // The 4-byte form goes through int32_t first so that its sign is kept; otherwise a change
        // before 1970 would land after 2038.
        const int64_t when = timeSize == 8 ? b.s64(at + i * 8) : int64_t(int32_t(b.u32(at + i * 4)));
        const size_t type = uint8_t(data[indices + i]);
        // The index comes from the file and may point past the types it lists.
        if (type >= typecnt) return nullptr;
        changes.push_back({when, offsets[type]});
    }
    // What holds after the last change, as a POSIX TZ text between two line feeds.
    const size_t footer = at + blockSize(c, timeSize);
    // Only the newer form has this text. If it is missing, empty or cannot be parsed, the last
    // change simply goes on holding.
    if (timeSize == 8 && b.has(footer, 1) && data[footer] == '\n') {
        const size_t close = data.find('\n', footer + 1);
        if (close != std::string_view::npos && close > footer + 1) {
            if (auto rule = PosixRule::parse(data.substr(footer + 1, close - footer - 1))) {
                // Kept before anything is appended, since the loop below adds to the same list it
                // is compared with.
                const int64_t last = changes.empty() ? wallClock(1900, 1, 1) : changes.back().first;
                std::vector<TableZone::Change> later;
                const int64_t lastYear = Recurrence::localTime(last).year;
                rule->changesFrom(std::min<int64_t>(lastYear, repeatsFromYear), later);
                // A zone without changes or daylight time would otherwise never take its offset
                // from the text.
                if (changes.empty() && later.empty()) changes.push_back({last, rule->standard()});
                // The rule starts from the beginning of the last change's year, so changes the
                // file already covers come up again and are left out.
                for (const auto& change : later)
                    if (change.first > last) changes.push_back(change);
            }
        }
    }
    // Before the first change the file's first type holds; the header check has made sure that
    // there is one.
    return std::make_shared<const TableZone>(offsets[0], std::move(changes));
}

std::shared_ptr<const TimeZone> TimeZone::named(std::string_view name) {
    static std::mutex mutex;
    // Failures are remembered as null too, so an unknown name is not looked up on disk again each
    // time. The comparison type lets a string_view be looked up without building a string.
    static std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> known;
    {
        // Held only for the lookup and not while files are read. Two threads may therefore load
        // the same zone; emplace() keeps the first, and both get a usable one.
        std::lock_guard lock(mutex);
        if (auto it = known.find(name); it != known.end()) return it->second;
    }
    std::shared_ptr<const TimeZone> zone;
    if (auto iana = ianaZoneForWindowsName(name)) zone = fromDatabase(*iana);
    if (!zone) zone = fromDatabase(name);
    // A name that begins with a slash names a zone of some registry: the
    // database's zone of the same name is its last parts.
    if (!zone && !name.empty() && name.front() == '/') {
        std::string_view rest = name.substr(1);
        // Drops one leading part at a time: "/registry/Europe/Berlin" is tried as
        // "registry/Europe/Berlin" and then as "Europe/Berlin". The limit of 8 bounds the file
        // reads for a long name.
        for (int tries = 0; !zone && tries < 8; ++tries) {
            zone = fromDatabase(rest);
            const size_t slash = rest.find('/');
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    std::lock_guard lock(mutex);
    // Names come from anyone's files: the memo stays small.
    if (known.size() >= 4096) known.clear();
    // Clearing the memo does not harm zones in use, as their holders share ownership.
    known.emplace(std::string(name), zone);
    return zone;
}

std::shared_ptr<const TimeZone> TimeZone::described(const std::vector<Observance>& observances, const Bounds& bounds, int64_t* spent) {
    int64_t steps = bounds.steps;
    // Set before the first checks, so a description refused by them reports no steps.
    if (spent) *spent = 0;
    if (observances.empty() || observances.size() > bounds.observances) return nullptr;
    // Once every part has begun (and those that end have ended), the
    // changes repeat with the calendar: they are worked out for 400 years
    // past that, and repeated beyond.
    int64_t settled = 0;
    for (const auto& o : observances) {
        if (o.offsetFrom < -widestOffset || o.offsetFrom > widestOffset || o.offsetTo < -widestOffset || o.offsetTo > widestOffset)
            return nullptr;
        int64_t last = o.start;
        for (int64_t d : o.dates) last = std::max(last, d);
        for (int64_t u : o.instants) last = std::max(last, u);
        if (o.rule && o.rule->until) last = std::max(last, *o.rule->until);
        // An upper guess for where a counted rule ends, at 366 days a year: 3 occurrences one year
        // apart reach 3 * 366 days past the start.
        if (o.rule && o.rule->count) last = std::max(last, o.start + std::min<int64_t>(*o.rule->count * o.rule->interval, 10000) * 366 * secondsADay);
        settled = std::max(settled, Recurrence::localTime(last).year);
    }
    // With everything settled in 1996 the table runs to the start of 2397, so the 400 years folded
    // back to are 1997 to 2396, after the last irregular change.
    const int64_t repeatsFrom = std::min(settled + 401, repeatsFromYear);
    // Two days more than the table's end, because the rule is followed in local time and an onset
    // may lie up to 26 hours from its instant.
    const int64_t horizon = wallClock(repeatsFrom, 1, 1) + 2 * secondsADay;

    std::vector<TableZone::Change> changes;
    std::optional<std::pair<int64_t, int32_t>> earliest;  // the first onset and the offset before it
    auto add = [&](int64_t instant, const Observance& o) {
        changes.push_back({instant, o.offsetTo});
        // What holds before the first onset is the offset that onset changes from; the table takes
        // it as its initial value.
        if (!earliest || instant < earliest->first) earliest = {instant, o.offsetFrom};
        return changes.size() <= bounds.changes;
    };
    auto refused = [&] {
        if (spent) *spent = bounds.steps - steps;
        return nullptr;
    };
    for (const auto& o : observances) {
        // The start is itself an onset, given in the local time before the change: 02:00 with
        // offsetFrom 3600 is 01:00 UTC. The rule may give the same instant again, which does not
        // alter the table but does count towards the limit on changes.
        if (!add(o.start - o.offsetFrom, o)) return refused();
        for (int64_t d : o.dates)
            if (!add(d - o.offsetFrom, o)) return refused();
        // These are instants already, so no offset is taken off.
        for (int64_t u : o.instants)
            if (!add(u, o)) return refused();
        if (!o.rule) continue;
        // A zone's parts begin once a year at most.
        if (o.rule->frequency != RepeatRule::Frequency::yearly) return refused();
        auto rule = Recurrence::make(*o.rule, o.start, false);
        if (!rule) return refused();
        rule->restrictTo(o.start, horizon);
        for (;;) {
            int64_t left = steps, at = 0;
            const auto next = rule->next(left, at);
            // All parts draw on the same steps, so many cheap rules are bounded together just as
            // one costly rule is.
            steps = left;
            if (next == Recurrence::Next::done) break;
            if (next == Recurrence::Next::outOfSteps) return refused();
            if (!add(at - o.offsetFrom, o)) return refused();
        }
    }
    if (spent) *spent = bounds.steps - steps;
    // `earliest` has a value here, because the list is not empty and each part has added at least
    // its start.
    return std::make_shared<const TableZone>(earliest->second, std::move(changes), repeatsFrom);
}

}  // namespace platform
