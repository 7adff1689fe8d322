#include "scribwell/core/AutoRecord/CalendarChoice.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "scribwell/core/AutoRecord/CalendarWatcher.h"

namespace scribwell {
namespace {

// Canonically decomposed text, compared by Unicode scalar values (the byte
// order of UTF-8 is that order): upper-case letters sort before lower-case.
std::string canonical(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalised = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalised.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<CalendarChoice::Item> CalendarChoice::items(bool runsAsApplication) {
    platform::CalendarStore store(CalendarWatcher::configuredFolder());
    return items(store, runsAsApplication);
}

std::vector<CalendarChoice::Item> CalendarChoice::items(const platform::CalendarStore& store, bool runsAsApplication) {
    if (!runsAsApplication) return {};
    if (store.authorizationStatus() != platform::CalendarAuthorization::fullAccess) return {};
    std::vector<Item> list;
    for (const auto& c : store.calendars()) list.push_back({c.id, c.title, c.account, c.color});
    return sorted(std::move(list));
}

std::vector<platform::CalendarInfo> CalendarChoice::used(const std::vector<platform::CalendarInfo>& calendars,
                                                         const std::set<std::string>& excludedIds) {
    std::vector<platform::CalendarInfo> out;
    for (const auto& c : calendars)
        if (!excludedIds.count(c.id)) out.push_back(c);
    return out;
}

std::vector<std::string> CalendarChoice::excluded(const std::set<std::string>& current, const std::string& id, bool on) {
    std::set<std::string> next = current;
    if (on)
        next.erase(id);
    else
        next.insert(id);
    return {next.begin(), next.end()};
}

std::vector<CalendarChoice::Item> CalendarChoice::sorted(std::vector<Item> items) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        auto accountA = canonical(a.account), accountB = canonical(b.account);
        if (accountA != accountB) return accountA < accountB;
        return canonical(a.title) < canonical(b.title);
    });
    return items;
}

}  // namespace scribwell
