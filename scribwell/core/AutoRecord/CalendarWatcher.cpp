/*
 * Turns calendar events into meetings and picks the ones that matter at a given moment. A question
 * goes through meetings(), which takes the store for the current configuration, leaves out
 * excluded calendars, and converts and sorts the events. justStarted and bestMatch pass that list
 * to the two static functions, which touch no state, so CalendarReader can also run them on a list
 * it already holds. storeMutex_ guards only the choice of store_, not the reading, and authorized_
 * is atomic because it is read without that lock.
 */
#include "scribwell/core/AutoRecord/CalendarWatcher.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#include "scribwell/core/AutoRecord/CalendarChoice.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/Uuid.h"

namespace scribwell {
namespace {

constexpr double startLead = 30;  // a meeting about to begin counts as begun

std::string lowercase(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Empty text counts as blank too, since all_of is true for an empty range.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string withoutMailto(std::string text) {
    const std::string prefix = "mailto:";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
}

}  // namespace

const std::vector<std::string>& CalendarWatcher::conferenceMarkers() {
    // Entries must be lowercase: convert() looks for them as substrings of lowercased text.
    static const std::vector<std::string> markers = {
        "zoom.us",     "meet.google.com", "teams.microsoft", "teams.live", "whereby.com",        "webex.com",
        "jitsi",       "around.co",       "gather.town",     "huddle",     "discord.gg",         "telemost",
        "yandex.ru/telemost", "ktalk",    "mts-link.ru",     "salutejazz", "vkmeet",
    };
    return markers;
}

// followsConfiguration_ is declared before store_, so it is set before `store` is moved from;
// swapping the members would break this.
CalendarWatcher::CalendarWatcher(std::shared_ptr<platform::CalendarStore> store)
    : followsConfiguration_(!store),
      store_(store ? std::move(store) : std::make_shared<platform::CalendarStore>(configuredFolder())) {}

std::optional<std::filesystem::path> CalendarWatcher::configuredFolder() { return configuredFolder(Config::load()); }

std::optional<std::filesystem::path> CalendarWatcher::configuredFolder(const std::optional<nlohmann::json>& config) {
    if (!config || !config->is_object()) return std::nullopt;
    auto it = config->find("calendar_folder");
    // The type is tested before get, which throws on a value that isn't a string.
    if (it == config->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return Config::expandedPath(it->get<std::string>(), true);
}

std::optional<std::filesystem::path> CalendarWatcher::folder() const {
    // Read from the configuration, not from store_, which keeps the previous folder until the next
    // currentStore().
    if (followsConfiguration_) return configuredFolder();
    std::lock_guard lock(storeMutex_);
    return store_->folder();
}

std::shared_ptr<platform::CalendarStore> CalendarWatcher::currentStore(const std::optional<nlohmann::json>& config) {
    std::lock_guard lock(storeMutex_);
    // With a store handed in, authorized_ stays as requestAccess() left it, so meetings() returns
    // nothing before that call.
    if (!followsConfiguration_) return store_;
    auto folder = configuredFolder(config);
    // An unchanged folder keeps its store and whatever that has read. Callers hold their own
    // shared_ptr, so a store replaced here lives until the questions using it are done.
    if (folder != store_->folder()) {
        store_ = std::make_shared<platform::CalendarStore>(folder);
        if (folder && store_->authorizationStatus() != platform::CalendarAuthorization::fullAccess)
            std::cerr << "calendar access not granted — sessions will be named by time\n";
    }
    // Choosing a folder is what grants access here: the folder read now
    // decides, whether or not access was asked for since it was chosen.
    authorized_ = store_->authorizationStatus() == platform::CalendarAuthorization::fullAccess;
    return store_;
}

void CalendarWatcher::requestAccess() {
    const auto store = currentStore(Config::load());
    switch (store->authorizationStatus()) {
        case platform::CalendarAuthorization::notDetermined:
            authorized_ = store->requestFullAccess();
            if (!authorized_) std::cerr << "calendar access denied — auto-record falls back to mic activity only\n";
            break;
        case platform::CalendarAuthorization::fullAccess:
            authorized_ = true;
            break;
        default:
            authorized_ = false;
            std::cerr << "calendar access not granted — sessions will be named by time\n";
            break;
    }
    // The answer is dropped; the call is made for the read it causes in the store.
    if (authorized_) (void)bestMatch(std::chrono::system_clock::now());
}

CalendarWatcher::Meeting CalendarWatcher::convert(const platform::CalendarEvent& event) {
    Meeting m;
    // An attendee with neither name nor address becomes an empty string and still counts towards
    // the two below.
    for (const auto& a : event.attendees) m.attendees.push_back(a.name ? *a.name : withoutMailto(a.url.value_or("")));
    // The spaces keep a marker from forming across the end of one field and the start of the next.
    std::string search = event.location.value_or("") + " " + event.url.value_or("") + " " + (event.hasNotes ? event.notes.value_or("") : "");
    search = lowercase(search);
    // The url wins over the location, which is taken as it stands, so the link may be a room name.
    for (const auto* candidate : {&event.url, &event.location})
        if (*candidate && !blank(**candidate)) {
            m.link = **candidate;
            break;
        }
    // An id made here belongs to this one conversion; only an event with its own identifier can be
    // found again by id in a later read.
    m.id = event.identifier ? *event.identifier : newUuidText();
    m.title = event.title ? *event.title : "meeting";
    m.start = event.start;
    m.end = event.end;
    m.looksLikeCall = m.attendees.size() >= 2;
    if (!m.looksLikeCall)
        for (const auto& marker : conferenceMarkers())
            if (search.find(marker) != std::string::npos) {
                m.looksLikeCall = true;
                break;
            }
    return m;
}

std::vector<CalendarWatcher::Meeting> CalendarWatcher::meetings(Time around, double slack) {
    // Loaded once, so the folder and the exclusions come from the same configuration.
    const auto config = Config::load();
    const auto store = currentStore(config);
    // Tested after currentStore(), which may have just updated it.
    if (!authorized_) return {};
    auto calendars = store->calendars();
    std::set<std::string> excludedIds;
    if (auto value = Config::value(Config::Key::calendarExcluded, config))
        if (auto list = Config::listValue(*value)) excludedIds.insert(list->begin(), list->end());
    auto used = CalendarChoice::used(calendars, excludedIds);
    if (used.empty()) return {};
    auto span = std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(slack));
    std::vector<Meeting> found;
    for (const auto& event : store->events(around - span, around + span, used)) {
        if (event.allDay || event.cancelled) continue;
        found.push_back(convert(event));
    }
    // bestMatchAmong() relies on this order to find the earliest meeting.
    std::stable_sort(found.begin(), found.end(), [](const Meeting& a, const Meeting& b) { return a.start < b.start; });
    return found;
}

std::vector<CalendarWatcher::Meeting> CalendarWatcher::justStarted(Time now, double window) {
    return justStartedAmong(meetings(now, window), now, window);
}

std::optional<CalendarWatcher::Meeting> CalendarWatcher::bestMatch(Time moment) {
    return bestMatchAmong(meetings(moment, matchSlack), moment);
}

std::vector<CalendarWatcher::Meeting> CalendarWatcher::justStartedAmong(const std::vector<Meeting>& meetings, Time now,
                                                                        double window) {
    std::vector<Meeting> out;
    for (const auto& m : meetings) {
        // With a window of 180 at 10:00:00, a start at 10:00:30 gives -30 and one at 9:57:00 gives
        // 180, both kept; 9:56:59 gives 181 and is left out.
        double since = std::chrono::duration<double>(now - m.start).count();
        if (m.looksLikeCall && since >= -startLead && since <= window) out.push_back(m);
    }
    return out;
}

std::optional<CalendarWatcher::Meeting> CalendarWatcher::bestMatchAmong(const std::vector<Meeting>& meetings, Time moment) {
    // Those whose time overlaps the 8 minutes on each side, as the store
    // reads them.
    const auto span = std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(matchSlack));
    const Time from = moment - span, to = moment + span;
    std::optional<Meeting> earliest;
    for (const auto& m : meetings) {
        // Tested again because the list may reach further than matchSlack, as CalendarReader's
        // does. For 10:00 the stretch is 9:52 to 10:08: a meeting ending at 9:52 or starting at
        // 10:08 is out, but one without a positive length is judged by its start alone, and 10:08
        // is in.
        const bool overlaps = m.end > m.start ? (m.start < to && m.end > from) : (m.start >= from && m.start <= to);
        if (!overlaps) continue;
        // A call beats an earlier meeting that isn't one: with a plain meeting from 9:30 to 10:30
        // and a call at 10:05, 10:00 gets the call.
        if (m.looksLikeCall) return m;
        if (!earliest) earliest = m;
    }
    return earliest;
}

}  // namespace scribwell
