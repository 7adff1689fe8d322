/*
 * Turns the calendar store's events into the home page's list of meetings. The query checks its
 * conditions first, then gathers and sorts the week's events, works out from calendars,
 * configuration and participants who the user is, and only then cuts the list to the limit. The
 * address decoder serves both the list of people and the recognition of the user, so both see the
 * same decoded form.
 */
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

#include <algorithm>
#include <cctype>

#include "platform/calendar/CalendarStore.h"
#include "scribwell/core/AutoRecord/CalendarChoice.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {
namespace {
// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which the caller must
// check before it calculates with it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Goes byte by byte; the lambda takes unsigned char because std::tolower is undefined for negative
// values, which bytes above 127 would be where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A calendar file has no mark for the user among its participants; the user
// is whoever carries the address the calendar or its account is named after.
bool isCurrentUser(const platform::CalendarParticipant& p, const std::set<std::string>& ownAddresses) {
    auto a = UpcomingMeeting::address(p.url);
    return a && ownAddresses.count(lowered(*a));
}

// The pointers lead into `event`, so organizer and attendees pass one filter without being copied
// first. A participant without a usable address stays in the list, with the address missing.
std::vector<UpcomingMeeting::Person> people(const platform::CalendarEvent& event) {
    std::vector<const platform::CalendarParticipant*> all;
    if (event.organizer) all.push_back(&*event.organizer);
    for (const auto& a : event.attendees) all.push_back(&a);
    std::vector<UpcomingMeeting::Person> out;
    for (const auto* p : all) {
        using Kind = platform::CalendarParticipant::Kind;
        if (p->kind == Kind::room || p->kind == Kind::resource || p->declined) continue;
        out.push_back({p->name, UpcomingMeeting::address(p->url)});
    }
    return out;
}
}  // namespace

std::optional<std::string> UpcomingMeeting::address(const std::optional<std::string>& url) {
    // The length test comes first, so that the prefix is compared only when all seven characters
    // are there. A bare "mailto:" passes and gives an empty address, not a missing one.
    if (!url || url->size() < 7 || lowered(url->substr(0, 7)) != "mailto:") return std::nullopt;
    std::string out;
    for (size_t i = 7; i < url->size(); ++i) {
        char c = (*url)[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // Two digits must follow the percent sign: in "mailto:a%4" it stands at index 8 of 10
        // characters, 8 + 2 reaches the end, and the result is nothing.
        if (i + 2 >= url->size()) return std::nullopt;
        int high = hexValue((*url)[i + 1]), low = hexValue((*url)[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%40" this is 4 * 16 + 0 = 64, the character "@". The index then skips the two
        // digits, and the loop's own step goes past the last of them.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Escapes can yield any byte, so the text is checked only once it is whole: a character of
    // several bytes may be spread over several escapes.
    if (!text::isValidUtf8(out)) return std::nullopt;
    return out;
}

std::vector<UpcomingMeeting> UpcomingMeeting::next(SystemTime from, int limit, bool runsAsApplication) {
    platform::CalendarStore store(CalendarWatcher::configuredFolder());
    return next(from, limit, runsAsApplication, store);
}

std::vector<UpcomingMeeting> UpcomingMeeting::next(SystemTime from, int limit, bool runsAsApplication,
                                                   const platform::CalendarStore& store) {
    // These tests come before the store is asked for anything, and they make a limit of zero or
    // less an empty list.
    if (!runsAsApplication || limit <= 0) return {};
    if (store.authorizationStatus() != platform::CalendarAuthorization::fullAccess) return {};
    std::set<std::string> excluded;
    if (auto value = Config::value(Config::Key::calendarExcluded, Config::load()))
        if (auto list = Config::listValue(*value)) excluded.insert(list->begin(), list->end());
    auto calendars = CalendarChoice::used(store.calendars(), excluded);
    if (calendars.empty()) return {};

    // The week is a count of seconds in floating point and has to be cast to the clock's own unit
    // before it can be added to `from`.
    auto span = std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(week));
    std::vector<platform::CalendarEvent> events;
    for (auto& event : store.events(from, from + span, calendars)) {
        // Every event overlapping the week, one that has begun included, but
        // none that starts only at its very end.
        if (event.allDay || event.cancelled || event.start >= from + span) continue;
        events.push_back(std::move(event));
    }
    // The sort must be stable to keep the store's order among events with the same start.
    std::stable_sort(events.begin(), events.end(),
                     [](const platform::CalendarEvent& a, const platform::CalendarEvent& b) { return a.start < b.start; });

    // Who the user is: calendars and accounts named by an address, the
    // configured or account name, and the participants carrying such an address.
    std::set<std::string> me, ownAddresses;
    for (const auto& c : calendars)
        for (const auto* text : {&c.title, &c.account})
            if (text->find('@') != std::string::npos) {
                // `me` keeps the spelling as the calendar has it, while `ownAddresses` holds lower
                // case for comparing; isCurrentUser lowers its side too.
                me.insert(*text);
                ownAddresses.insert(lowered(*text));
            }
    if (auto owner = SpeakerNamer::ownerName(); owner && owner->name) me.insert(*owner->name);
    // Runs over all the week's events, before the limit applies and with those who declined
    // included, so a name found only in a later meeting still counts for the first.
    for (const auto& event : events) {
        std::vector<const platform::CalendarParticipant*> all;
        if (event.organizer) all.push_back(&*event.organizer);
        for (const auto& a : event.attendees) all.push_back(&a);
        for (const auto* p : all) {
            if (!isCurrentUser(*p, ownAddresses)) continue;
            if (p->name) me.insert(*p->name);
            if (auto a = address(p->url)) me.insert(*a);
        }
    }

    std::vector<UpcomingMeeting> out;
    for (const auto& event : events) {
        if (static_cast<int>(out.size()) >= limit) break;
        // Stays empty when no calendar in use has the event's id.
        std::string calendar;
        for (const auto& c : calendars)
            if (c.id == event.calendarId) calendar = c.title;
        out.push_back({event.title.value_or(""), event.start, event.end, calendar, people(event), me});
    }
    return out;
}

}  // namespace scribwell
