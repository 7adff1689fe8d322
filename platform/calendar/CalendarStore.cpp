#include "platform/calendar/CalendarStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/calendar/CalendarFile.h"
#include "platform/calendar/Recurrence.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/OpenFolder.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using Time = CalendarStore::Time;

constexpr int64_t day = 86400;
// An event is looked for no further back than this before a query, however
// long it says it lasts.
constexpr int64_t longestEvent = int64_t(200) * 366 * day;

// Queries take turns: they share what is kept of the files.
std::mutex& readingTurn() {
    static std::mutex turn;
    return turn;
}

// Says once per process, on standard error, that a bound cut a calendar file short.
void noteOnce(const fs::path& file, const std::string& what) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (!told.insert(file.string() + "\n" + what).second) return;
    std::cerr << "calendar " << file.string() << ": " << what << "\n";
}

// Which file a path names, and in what state: a file whose identity is
// unchanged holds what it held.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

int64_t nanosecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A file's times move in ticks of the system's clock (of two seconds on
// some disks): one changed again within the tick it was read in looks
// unchanged. Its times alone speak for it once they were older than that
// when it was read; before, its bytes are read again and compared.
bool settledWhenRead(const Identity& identity, int64_t readAt) {
    constexpr int64_t margin = 2000000000;
    return std::max(identity.modified, identity.changed) < readAt - margin;
}

// A file as a query found it.
struct Candidate {
    fs::path path;
    Identity identity;
    size_t chosen = 0;  // its place in the caller's list
};

// What is kept of a file between queries.
struct Held {
    Identity identity;
    std::string limits;  // the bounds it was read within
    std::shared_ptr<const CalendarFile> file;
    size_t readBytes = 0;  // how much of it was read
    bool whole = false;    // all of it
    int64_t readAt = 0;    // when, in nanoseconds since 1970
    size_t hash = 0;       // of the bytes read
    uint64_t lastUsed = 0;
};

// What is kept of a file's header.
struct HeldHeader {
    Identity identity;
    int64_t readAt = 0;
    std::shared_ptr<const CalendarFile> file;
};

// Shared by every store of the process; used within the reading turn.
struct Keeping {
    std::map<std::string, Held> files;
    std::map<std::string, HeldHeader> headers;
    // The order in which files were first read: a file read before another
    // stays ahead of it, whatever becomes of their times.
    std::map<std::string, uint64_t> firstRead;
    uint64_t reads = 0;
    uint64_t queries = 0;

    uint64_t orderOf(const std::string& path) {
        auto it = firstRead.find(path);
        if (it != firstRead.end()) return it->second;
        if (firstRead.size() >= 100000) firstRead.clear();
        return firstRead[path] = ++reads;
    }

    // Forgets the files used longest ago until what is kept fits `bytes`.
    void fit(size_t bytes) {
        size_t total = 0;
        for (const auto& [path, held] : files) total += held.file->cost;
        while (total > bytes && !files.empty()) {
            auto oldest = std::min_element(files.begin(), files.end(),
                                           [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
            total -= oldest->second.file->cost;
            files.erase(oldest);
        }
        if (headers.size() > 20000) headers.clear();
    }
};

Keeping& keeping() {
    static Keeping k;
    return k;
}

// The files in the order they are read: those read by an earlier query
// first, in the order they were first read; then the others, oldest first
// (a flood of files arrives after the calendars the user keeps), smaller
// first among files of the same moment.
void rank(std::vector<Candidate>& files) {
    auto& k = keeping();
    auto key = [&](const Candidate& c) {
        auto it = k.firstRead.find(c.path.string());
        return std::make_tuple(it == k.firstRead.end() ? 1 : 0, it == k.firstRead.end() ? 0 : it->second, c.identity.modified,
                               c.identity.size, c.path.string());
    };
    std::stable_sort(files.begin(), files.end(), [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
}

std::optional<Candidate> candidate(const fs::path& path, size_t chosen) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Candidate{path, identityOf(st), chosen};
}

CalendarFile::Limits fileLimits(const CalendarStore::Limits& limits) {
    CalendarFile::Limits l;
    l.scan.depth = limits.depth;
    l.scan.partBytes = limits.eventBytes;
    l.scan.lineBytes = std::min(limits.eventBytes, l.scan.lineBytes);
    // Parts past the events a file may keep are looked at and left; as
    // many as a file's bytes may hold are read.
    l.scan.parts = std::max(2 * limits.fileEvents + 1000, limits.fileBytes / 32);
    l.events = limits.fileEvents;
    return l;
}

std::string limitsKey(const CalendarFile::Limits& l) {
    return std::to_string(l.scan.depth) + "/" + std::to_string(l.scan.partBytes) + "/" + std::to_string(l.scan.lineBytes) + "/" +
           std::to_string(l.scan.parts) + "/" + std::to_string(l.scan.attendees) + "/" + std::to_string(l.events);
}

// At most `limit` bytes of an open calendar file; `cut` when it holds more.
std::optional<std::string> readOpen(OpenFile& open, size_t limit, bool& cut) {
    cut = false;
    std::string text;
    text.resize(std::min<uint64_t>(open.size(), limit) + 1);
    size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > limit) break;
            text.resize(std::min(limit + 1, text.size() * 2 + 4096));
        }
        const ssize_t n = open.readSome(text.data() + have, text.size() - have);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += size_t(n);
    }
    text.resize(have);
    if (text.size() > limit) {
        cut = true;
        text.resize(limit);
    }
    return text;
}

// How far the stretch a file is read for reaches beyond the query that
// reads it: the queries that follow (the moment a little later, the week
// ahead) find what they need in what is kept, and the file is read again
// only once they go past it.
constexpr int64_t keptBefore = day;
constexpr int64_t keptAfter = 8 * day;

// Why a file gives nothing to a query.
enum class Unheld { unreadable, noAllowance };

// What is kept of a file for the stretch `span`, read within `allowance`
// bytes when what is kept does not do (spending `zoneSteps` from what the
// query has left, and telling the bytes read in `read`): nothing when it
// can't be read, or has to be and `allowance` is nothing.
const Held* held(const Candidate& c, size_t allowance, CalendarFile::Limits limits, const CalendarFile::Span& span, int64_t& zoneSteps,
                 size_t& read, Unheld& why) {
    auto& k = keeping();
    const std::string path = c.path.string();
    const std::string key = limitsKey(limits);
    read = 0;
    why = Unheld::unreadable;
    auto it = k.files.find(path);
    const bool same = it != k.files.end() && it->second.identity == c.identity && it->second.limits == key &&
                      (it->second.whole || it->second.readBytes >= allowance) && !it->second.file->zonesUnfinished &&
                      it->second.file->kept.holds(span);
    if (!same || !settledWhenRead(c.identity, it->second.readAt)) {
        const size_t reading = same ? it->second.readBytes : allowance;
        if (reading == 0 && !(same && it->second.readBytes == 0)) {
            why = Unheld::noAllowance;
            return nullptr;
        }
        // A calendar is a regular file: a FIFO or device put in the folder
        // is skipped instead of waited on or read forever.
        const int64_t readAt = nanosecondsNow();
        OpenFile open = openRegularFile(c.path, std::numeric_limits<size_t>::max());
        bool cut = false;
        std::optional<std::string> text;
        if (open) text = readOpen(open, reading, cut);
        if (!text) {
            if (it != k.files.end()) k.files.erase(it);
            return nullptr;
        }
        read = text->size();
        // Changed within its times' tick, or not: its bytes tell.
        const size_t hash = std::hash<std::string_view>()(*text);
        if (same && hash == it->second.hash) {
            it->second.readAt = readAt;
        } else {
            // What was kept goes before the file is read again.
            if (it != k.files.end()) k.files.erase(it);
            limits.zoneSteps = zoneSteps;
            const CalendarFile::Span keep{span.from - keptBefore, span.to + keptAfter};
            auto file = CalendarFile::read(*text, limits, keep);
            zoneSteps -= std::min(zoneSteps, file->zoneStepsSpent);
            if (file->stopped) return nullptr;
            Held h{identityOf(open.status()), key, std::move(file), text->size(), !cut, readAt, hash, 0};
            it = k.files.insert_or_assign(path, std::move(h)).first;
        }
    }
    it->second.lastUsed = k.queries;
    k.orderOf(path);
    return &it->second;
}

// The clock reaches a few centuries either side of 1970; a calendar's dates
// may lie anywhere from year 0 to 9999, and are held at its ends.
Time fromSeconds(int64_t t) {
    using std::chrono::seconds;
    const auto lowest = std::chrono::duration_cast<seconds>(Time::duration::min()).count() + 1;
    const auto highest = std::chrono::duration_cast<seconds>(Time::duration::max()).count() - 1;
    return Time(std::chrono::duration_cast<Time::duration>(seconds(std::clamp<int64_t>(t, lowest, highest))));
}

// What describing one occurrence costs, in steps: its texts are copied.
int64_t describingCost(const CalendarEvent& e) {
    size_t bytes = e.calendarId.size() + e.identifier.value_or("").size() + e.title.value_or("").size() +
                   e.location.value_or("").size() + e.url.value_or("").size() + e.notes.value_or("").size();
    for (const auto& a : e.attendees) bytes += a.name.value_or("").size() + a.url.value_or("").size() + 16;
    return 4 + int64_t(bytes / 256);
}

bool overlaps(int64_t start, int64_t end, int64_t from, int64_t to) {
    if (end > start) return start < to && end > from;
    return start >= from && start <= to;
}

// One event of a file being read: its fixed dates, and its rule's
// expansion, which may take several turns.
struct Reading {
    const CalendarFile::Event* event = nullptr;
    const TimeZone* zone = nullptr;  // its start's
    std::set<int64_t> excluded;
    std::map<int64_t, int64_t> listed;  // its dates given one by one, with how long each lasts
    std::optional<Recurrence> rule;
    std::optional<int64_t> until;
    int64_t spent = 0;
    size_t found = 0;
    bool finished = false;
};

// The reading of one file's first `count` events within its steps.
class FileReading {
public:
    FileReading(const CalendarInfo& calendar, const CalendarFile& file, size_t count, const CalendarStore::Limits& limits, int64_t from,
                int64_t to, int64_t steps, size_t occurrences, std::vector<CalendarEvent>& out)
        : calendar_(calendar),
          file_(file),
          count_(count),
          limits_(limits),
          from_(from),
          to_(to),
          steps_(steps),
          occurrences_(occurrences),
          out_(out) {}

    // Reads the events; the steps used.
    int64_t read() {
        // Occurrences replaced by their own components, by UID.
        std::map<std::string, std::set<int64_t>> replaced;
        for (size_t i = 0; i < count_; ++i) {
            const auto& ev = file_.events[i];
            if (ev.replaces && ev.details->identifier) replaced[*ev.details->identifier].insert(file_.instantOf(*ev.replaces));
        }
        std::vector<Reading> repeating;
        for (size_t i = 0; i < count_ && left() > 0; ++i) {
            if (i % 1024 == 1023 && currentStopToken().stop_requested()) return used_;
            if (auto reading = begin(file_.events[i], replaced)) repeating.push_back(std::move(*reading));
        }
        if (!repeating.empty()) {
            // A first share for every repeating event, then the rest in turn.
            const int64_t share = std::max<int64_t>(64, left() / int64_t(2 * repeating.size()));
            for (auto& r : repeating) expand(r, share);
            for (auto& r : repeating) expand(r, limits_.eventSteps);
        }
        for (const auto& r : repeating)
            if (!r.finished) cut_ = true;
        return used_;
    }

    bool cut() const { return cut_ || left() <= 0; }
    size_t found() const { return found_; }

private:
    int64_t left() const { return found_ >= occurrences_ ? 0 : steps_ - used_; }

    // One occurrence described; what it cost, or nothing when the file has
    // found all it may.
    std::optional<int64_t> add(const Reading& r, int64_t start) { return add(r, start, r.event->length); }
    std::optional<int64_t> add(const Reading& r, int64_t start, int64_t length) {
        if (found_ >= occurrences_) {
            cut_ = true;
            return std::nullopt;
        }
        CalendarEvent e = *r.event->details;
        e.calendarId = calendar_.id;
        e.start = fromSeconds(start);
        e.end = fromSeconds(start + length);
        e.allDay = r.event->start.date;
        const int64_t cost = describingCost(e);
        used_ += cost;
        ++found_;
        out_.push_back(std::move(e));
        return cost;
    }

    // The event's fixed dates now; a rule it follows for later. Looking at
    // an event costs nothing by itself (a query holds a bounded number of
    // them); working out its dates does.
    std::optional<Reading> begin(const CalendarFile::Event& ev, const std::map<std::string, std::set<int64_t>>& replaced) {
        Reading r;
        r.event = &ev;
        r.zone = &file_.zoneOf(ev.start);
        const int64_t first = file_.instantOf(ev.start);
        const int64_t length = ev.length;

        if (ev.replaces) {
            if (overlaps(first, first + length, from_, to_)) add(r, first);
            return std::nullopt;
        }
        if (ev.details->identifier) {
            auto it = replaced.find(*ev.details->identifier);
            if (it != replaced.end()) r.excluded = it->second;
        }
        for (CalendarFile::Time t : ev.exceptions) {
            if (t.date && !ev.start.date) {
                // A date excludes the occurrence on that day.
                t.date = false;
                t.clock += (ev.start.clock % day + day) % day;
                t.zone = ev.start.zone;
            }
            r.excluded.insert(file_.instantOf(t));
            used_ += 1;
        }
        for (size_t d = 0; d < ev.dates.size(); ++d) {
            // A period lasts its own length, a plain date the event's.
            const int64_t own = d < ev.dateLengths.size() ? ev.dateLengths[d] : -1;
            r.listed.emplace(file_.instantOf(ev.dates[d]), own >= 0 ? own : length);
            used_ += 1;
        }
        if (ev.rule) {
            RepeatRule rule = *ev.rule;
            if (ev.until) {
                const CalendarFile::Time& u = *ev.until;
                int64_t wallClock = 0;
                if (u.zone == CalendarFile::Time::utc && !u.date) {
                    r.until = u.clock;
                    wallClock = r.zone->wallClockAt(u.clock);
                } else {
                    // A floating UNTIL is read on the start's clock; a date lets its whole day in.
                    wallClock = u.clock + (u.date ? day - 1 : 0);
                    r.until = r.zone->instantOf(wallClock);
                }
                // With room for a change of the clock's offset.
                rule.until = wallClock + day;
            }
            r.rule = Recurrence::make(std::move(rule), ev.start.clock, ev.start.date);
        }
        // A rule this program does not follow leaves the first date.
        if (!r.rule) r.listed.emplace(first, length);
        for (const auto& [s, lasting] : r.listed)
            if (!r.excluded.count(s) && overlaps(s, s + lasting, from_, to_)) add(r, s, lasting);
        if (!r.rule) return std::nullopt;
        restrict(r);
        return r;
    }

    // The rule looks only at the wall-clock times that may hold an
    // occurrence overlapping the query, with room for its zone's offset changing.
    void restrict(Reading& r) {
        const int64_t a = from_ - std::min(r.event->length, longestEvent);
        const int64_t b = to_;
        int64_t lowest = std::numeric_limits<int64_t>::max(), highest = std::numeric_limits<int64_t>::min();
        for (int64_t t : {a - day, a, a + day, b - day, b, b + day}) {
            const int64_t offset = r.zone->offsetAt(t);
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
        used_ += 6;
        r.rule->restrictTo(a + lowest, b + highest);
    }

    // Goes on with an event's rule until it has spent `allowance` (within
    // its own and the file's steps) or has nothing more.
    void expand(Reading& r, int64_t allowance) {
        while (!r.finished) {
            const int64_t budget = std::min({allowance - r.spent, limits_.eventSteps - r.spent, left()});
            if (budget <= 0 || r.found >= limits_.eventOccurrences) return;
            int64_t steps = budget;
            int64_t local = 0;
            const auto next = r.rule->next(steps, local);
            const int64_t spent = budget - steps;
            r.spent += spent;
            used_ += spent;
            if (next == Recurrence::Next::done) {
                r.finished = true;
                return;
            }
            if (next == Recurrence::Next::outOfSteps) continue;
            const int64_t at = r.zone->instantOf(local);
            if (r.until && at > *r.until) {
                r.finished = true;
                return;
            }
            // A date given one by one as well is listed once.
            if (r.excluded.count(at) || r.listed.count(at) || !overlaps(at, at + r.event->length, from_, to_)) continue;
            const auto cost = add(r, at);
            if (!cost) return;
            r.spent += *cost;
            ++r.found;
        }
    }

    const CalendarInfo& calendar_;
    const CalendarFile& file_;
    size_t count_;
    const CalendarStore::Limits& limits_;
    int64_t from_, to_;
    int64_t steps_;
    int64_t used_ = 0;
    size_t occurrences_, found_ = 0;
    bool cut_ = false;
    std::vector<CalendarEvent>& out_;
};

}  // namespace

CalendarStore::CalendarStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

CalendarStore::CalendarStore(std::optional<fs::path> folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {}

CalendarAuthorization CalendarStore::authorizationStatus() const {
    if (!folder_) return CalendarAuthorization::notDetermined;
    std::error_code ec;
    if (fs::is_directory(*folder_, ec) && ::access(folder_->c_str(), R_OK | X_OK) == 0) return CalendarAuthorization::fullAccess;
    return CalendarAuthorization::denied;
}

bool CalendarStore::requestFullAccess() const { return authorizationStatus() == CalendarAuthorization::fullAccess; }

std::vector<CalendarInfo> CalendarStore::calendars() const {
    std::vector<CalendarInfo> found;
    if (authorizationStatus() != CalendarAuthorization::fullAccess) return found;
    std::vector<Candidate> files;
    std::error_code ec;
    size_t entries = 0;
    for (fs::recursive_directory_iterator it(*folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (++entries > limits_.folderEntries) {
            noteOnce(*folder_, "holds more than " + std::to_string(limits_.folderEntries) + " entries; only that many are looked at");
            break;
        }
        std::error_code e;
        // Calendars at the top and one level of account folders below it.
        if (it->is_directory(e) && it.depth() >= 1) it.disable_recursion_pending();
        if (it->path().extension() == ".ics")
            if (auto c = candidate(it->path(), files.size())) files.push_back(std::move(*c));
    }
    std::lock_guard turn(readingTurn());
    auto& k = keeping();
    rank(files);
    if (files.size() > limits_.calendars) {
        noteOnce(*folder_, "holds more than " + std::to_string(limits_.calendars) + " calendars; only that many are read");
        files.resize(limits_.calendars);
    }
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
    const auto limits = fileLimits(limits_);
    for (const auto& c : files) {
        if (currentStopToken().stop_requested()) break;
        std::shared_ptr<const CalendarFile> header;
        const std::string path = c.path.string();
        if (auto it = k.files.find(path); it != k.files.end() && it->second.identity == c.identity && settledWhenRead(c.identity, it->second.readAt))
            header = it->second.file;
        if (auto it = k.headers.find(path);
            !header && it != k.headers.end() && it->second.identity == c.identity && settledWhenRead(c.identity, it->second.readAt))
            header = it->second.file;
        if (!header) {
            const int64_t readAt = nanosecondsNow();
            OpenFile open = openRegularFile(c.path, std::numeric_limits<size_t>::max());
            bool cut = false;
            std::optional<std::string> text;
            if (open) text = readOpen(open, limits_.headerBytes, cut);
            if (!text) continue;
            header = CalendarFile::readHeader(*text, limits);
            if (header->stopped) break;
            k.headers[path] = {identityOf(open.status()), readAt, header};
        }
        if (!header->isCalendar) continue;
        CalendarInfo info;
        info.file = c.path;
        fs::path relative = c.path.lexically_relative(*folder_);
        info.id = header->id.value_or(relative.generic_string());
        info.title = header->name.value_or(c.path.stem().string());
        info.account = relative.has_parent_path() ? relative.parent_path().string() : "Local";
        info.color = header->color;
        found.push_back(std::move(info));
    }
    return found;
}

std::vector<CalendarEvent> CalendarStore::events(Time fromTime, Time toTime, const std::vector<CalendarInfo>& chosen) const {
    std::vector<CalendarEvent> out;
    if (authorizationStatus() != CalendarAuthorization::fullAccess) return out;
    const int64_t from = std::chrono::duration_cast<std::chrono::seconds>(fromTime.time_since_epoch()).count();
    const int64_t to = std::chrono::duration_cast<std::chrono::seconds>(toTime.time_since_epoch()).count();

    std::vector<Candidate> files;
    for (size_t i = 0; i < chosen.size(); ++i)
        if (auto c = candidate(chosen[i].file, i)) files.push_back(std::move(*c));

    std::lock_guard turn(readingTurn());
    // Floating times follow the machine's zone as it is now.
    tzset();
    auto& k = keeping();
    ++k.queries;
    rank(files);
    const auto limits = fileLimits(limits_);
    // Each file in turn is read whole up to its own bound before the next
    // is read at all; a file kept from an earlier query costs no reading.
    // What a file keeps is what may fall near the stretch asked about, so
    // that events long past, or far ahead, cost a look when the file is
    // read and no place among the events a query holds. Half of the steps
    // and occurrences are shared equally among the files, the other half
    // goes to them in turn: a file that comes first may take more, and
    // none is left without its share.
    const CalendarFile::Span span{from, to};
    size_t bytesLeft = limits_.queryBytes, eventsLeft = limits_.queryEvents;
    int64_t stepsLeft = limits_.querySteps;
    size_t occurrencesLeft = limits_.queryOccurrences;
    int64_t zoneStepsLeft = limits_.zoneSteps;
    const int64_t stepsEach = files.empty() ? 0 : limits_.querySteps / int64_t(2 * files.size());
    const size_t occurrencesEach = files.empty() ? 0 : limits_.queryOccurrences / (2 * files.size());
    const std::string notRead = "not read: the calendars before it took all one reading may take";
    for (size_t i = 0; i < files.size(); ++i) {
        const Candidate& c = files[i];
        if (currentStopToken().stop_requested()) break;
        const size_t others = files.size() - i - 1;
        const size_t bytes = std::min(limits_.fileBytes, bytesLeft);
        const size_t events = std::min(limits_.fileEvents, eventsLeft);
        const int64_t steps = std::min({limits_.fileSteps, stepsLeft, std::max(stepsEach, stepsLeft - stepsEach * int64_t(others))});
        const size_t occurrences =
            std::min(occurrencesLeft, std::max(occurrencesEach, occurrencesLeft - std::min(occurrencesLeft, occurrencesEach * others)));
        if (events == 0 || steps <= 0 || occurrences == 0) {
            noteOnce(c.path, notRead);
            continue;
        }
        size_t read = 0;
        Unheld why = Unheld::unreadable;
        const Held* h = held(c, bytes, limits, span, zoneStepsLeft, read, why);
        bytesLeft -= std::min(bytesLeft, read);
        if (!h) {
            if (why == Unheld::noAllowance) noteOnce(c.path, notRead);
            continue;
        }
        const CalendarFile& file = *h->file;
        for (const auto& problem : file.problems) noteOnce(c.path, problem);
        const size_t count = std::min(file.events.size(), events);
        if (count < file.events.size() || !h->whole)
            noteOnce(c.path, "larger than one reading takes; read up to its last whole event within it");
        eventsLeft -= count;

        FileReading reading(chosen[c.chosen], file, count, limits_, from, to, steps, occurrences, out);
        stepsLeft -= reading.read();
        occurrencesLeft -= std::min(occurrencesLeft, reading.found());
        if (reading.cut()) noteOnce(c.path, "repeats more than one reading follows; read only as far as that goes");
    }
    k.fit(limits_.heldBytes);
    return out;
}

}  // namespace platform
