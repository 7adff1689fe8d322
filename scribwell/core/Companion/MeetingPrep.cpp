/*
 * Finds the earlier recording that an upcoming meeting most likely continues, and pulls the
 * sections with decisions and tasks out of a summary's text. Titles, names and headings are first
 * reduced to folded words, so they compare regardless of spelling details. People become sets of
 * "mail:" and "name:" strings, and two sets that overlap count as the same person. The search for
 * a meeting tries the people first and falls back on the title; the summary is walked line by
 * line, with headings opening and closing sections. Nothing is kept between calls but two constant
 * word tables.
 */
#include "scribwell/core/Companion/MeetingPrep.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "scribwell/core/Companion/FoldedText.h"
#include "scribwell/core/PostProcessing/UnicodeText.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {

namespace {

using Identities = std::set<std::string>;

// An empty set overlaps with nothing, not even another empty set, so callers that must drop people
// without an identity test for that themselves.
bool shares(const Identities& a, const Identities& b) {
    for (const auto& x : a)
        if (b.count(x)) return true;
    return false;
}

std::string joinedBySpaces(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
}

// Code points with their bytes, for trimming by character class.
std::vector<std::pair<UChar32, std::string_view>> codePoints(std::string_view text) {
    // The views point into the caller's text, which has to outlive the result and stay unchanged
    // while it is used. Ill-formed bytes come out with a negative code point, which is why callers
    // check for c >= 0 before asking about a character's class.
    std::vector<std::pair<UChar32, std::string_view>> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size()), i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back({c, text.substr(size_t(start), size_t(i - start))});
    }
    return out;
}

// Spaces, tabs and the other space separators; not line breaks.
std::string trimmedBlanks(std::string_view text) { return trimmedBy(text, isBlank); }

std::vector<std::string> textLines(const std::string& text) {
    // Starts with one line, so that back() is valid from the first character on; an empty text
    // gives one empty line.
    std::vector<std::string> out(1);
    for (const auto& [c, bytes] : codePoints(text)) {
        if (c >= 0 && isLineBreak(char32_t(c)))
            out.emplace_back();
        else
            out.back() += bytes;
    }
    return out;
}

std::string removing(std::string text, const std::string& piece) {
    // The piece must not be empty: find would then succeed at 0 each time and the loop would not
    // end.
    for (size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
    return text;
}

// Counts people, not pairs: the break keeps someone who matches several sets from counting twice,
// so the result can't exceed the number of people.
size_t sharedCount(const std::vector<MeetingPrep::Person>& people, const std::vector<Identities>& sets) {
    size_t count = 0;
    for (const auto& person : people) {
        auto mine = MeetingPrep::identities(person);
        for (const auto& theirs : sets)
            if (shares(mine, theirs)) {
                ++count;
                break;
            }
    }
    return count;
}

// The identity sets of a recording's attendees that are not the user's.
std::vector<Identities> theirSets(const MeetingPrep::Recording& recording, const Identities& me) {
    std::vector<Identities> out;
    for (const auto& attendee : recording.attendees) {
        auto set = MeetingPrep::identities(attendee);
        if (!shares(set, me)) out.push_back(std::move(set));
    }
    return out;
}

// Tells whether the summary uses "#" headings at all. Lines between code fences are passed over,
// since a "# " there is usually a comment of the code.
bool hasHashHeadings(const std::vector<std::string>& lines) {
    bool fenced = false;
    for (const auto& raw : lines) {
        std::string line = trimmedBlanks(raw);
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        if (!fenced && MeetingPrep::headingLine(line, true)) return true;
    }
    return false;
}

}  // namespace

// ----- Words and identities ------------------------------------------------------------

std::vector<std::string> MeetingPrep::words(const std::string& text) {
    return folding::alphanumericRuns(folding::folded(text));
}

const std::set<std::string>& MeetingPrep::meaninglessTitles() {
    // The titles go through the same words() as the ones they are compared with; a raw entry with
    // a character that folding changes would not be found.
    static const std::set<std::string> titles = [] {
        std::set<std::string> out;
        for (const char* title :
             {"meeting", "call", "sync", "catch up", "catchup", "chat", "check in", "1 1", "1on1", "1 on 1", "one on one",
              "new event", "event", "busy", "untitled", "zoom", "zoom meeting", "google meet", "teams", "teams meeting",
              "встреча", "звонок", "созвон", "синк", "разговор", "новое событие", "событие", "занят", "без названия",
              "телемост"})
            out.insert(joinedBySpaces(words(title)));
        return out;
    }();
    return titles;
}

const std::vector<std::string>& MeetingPrep::wantedHeadings() {
    // Stems in folded form, matched at the start of a word: "task" also covers "tasks", and
    // "решени" covers its different endings. A new key has to be written the way folding leaves
    // it, as "дальнеишие" is here, or it won't match.
    static const std::vector<std::string> keys = {
        "decision",    "agreement", "action", "task",   "to do",   "todo",     "next step",       "follow up",
        "решени",      "что решили", "договоренност", "задач", "поручени", "следующие шаги", "дальнеишие шаги",
        "кто что делает"};
    return keys;
}

// Gives nothing for a title that says too little to identify a meeting: one with no words, with no
// letter in it (only a date or "1:1", say) or from the list of generic titles.
std::optional<std::string> MeetingPrep::comparableTitle(const std::string& title) {
    auto found = words(title);
    if (found.empty()) return std::nullopt;
    bool letter = false;
    for (const auto& word : found)
        for (const auto& [c, bytes] : codePoints(word))
            if (c >= 0 && u_isalpha(c)) letter = true;
    if (!letter) return std::nullopt;
    std::string out = joinedBySpaces(found);
    if (meaninglessTitles().count(out)) return std::nullopt;
    return out;
}

std::set<std::string> MeetingPrep::identities(const std::string& raw) {
    std::string text = trimmedText(raw);
    if (text.size() >= 7 && unicode_text::lowered(text.substr(0, 7)) == "mailto:") text = text.substr(7);
    if (text.empty()) return {};
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        auto found = words(text);
        if (found.empty()) return {};
        // Sorting makes the order of the words irrelevant: "Petrova Anna" and "Anna Petrova" both
        // give "name:anna petrova".
        std::sort(found.begin(), found.end());
        return {"name:" + joinedBySpaces(found)};
    }
    Identities out = {"mail:" + unicode_text::lowered(text)};
    auto local = words(text.substr(0, at));
    // An address whose local part has two or more words, such as "anna.petrova", also yields a
    // name, so it can match an invitee listed by name only. A single word is too weak a sign:
    // "info" or "anna" would tie strangers together.
    if (local.size() >= 2) {
        std::sort(local.begin(), local.end());
        out.insert("name:" + joinedBySpaces(local));
    }
    return out;
}

std::set<std::string> MeetingPrep::identities(const Person& person) {
    Identities out;
    if (person.name) out.merge(identities(*person.name));
    if (person.address) out.merge(identities(*person.address));
    return out;
}

std::set<std::string> MeetingPrep::identitiesOfAll(const std::set<std::string>& texts) {
    Identities out;
    for (const auto& text : texts) out.merge(identities(text));
    return out;
}

// Leaves out the user, people without any identity and repeats of someone already taken; the first
// entry of a person stays. The second argument holds identities as identitiesOfAll makes them, not
// raw names.
std::vector<MeetingPrep::Person> MeetingPrep::others(const std::vector<Person>& invitees, const std::set<std::string>& me) {
    std::vector<Person> out;
    Identities taken;
    for (const auto& person : invitees) {
        auto set = identities(person);
        if (set.empty() || shares(set, me) || shares(set, taken)) continue;
        taken.insert(set.begin(), set.end());
        out.push_back(person);
    }
    return out;
}

// ----- The earlier meeting --------------------------------------------------------------

std::optional<MeetingPrep::Match> MeetingPrep::lastMeeting(const std::string& title, SystemTime start,
                                                           const std::vector<Person>& attendees,
                                                           const std::set<std::string>& meRaw,
                                                           const std::vector<Recording>& among, SystemTime now) {
    const Identities me = identitiesOfAll(meRaw);
    const auto theOthers = others(attendees, me);
    bool userInvited = false;
    for (const auto& person : attendees)
        if (shares(identities(person), me)) userInvited = true;
    // With the user among the attendees one shared person is enough. Otherwise two are needed, so
    // a meeting with a single other attendee can then be matched by title only.
    const size_t required = userInvited ? 1 : 2;

    // A recording must have begun before the meeting starts and before now, so one that starts at
    // the very same moment is not its own predecessor.
    const SystemTime cutOff = std::min(now, start);
    std::vector<const Recording*> candidates;
    for (const auto& recording : among)
        if (recording.started < cutOff) candidates.push_back(&recording);
    // Newest first, so the first hit in each pass below is the latest one; recordings with equal
    // starts keep their given order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Recording* a, const Recording* b) { return a->started > b->started; });

    const Recording* mostly = nullptr;
    if (!theOthers.empty()) {
        for (const Recording* candidate : candidates) {
            auto sets = theirSets(*candidate, me);
            const size_t shared = sharedCount(theOthers, sets);
            if (shared < required) continue;
            // The larger side is the measure, so people missing and people added both lower the
            // share. It is at least 1 here, because shared has already reached required.
            const size_t total = std::max(sets.size(), theOthers.size());
            // A full match ends the search at once, while a partial one is only remembered. An
            // older recording with exactly the same people therefore wins over a newer one with
            // most of them.
            if (shared == total) return Match{*candidate, Match::Reason::samePeople};
            // Larger groups need a larger overlap: 4 of 8 is enough, but of 9 it takes 6, as 5 of
            // 9 is below two thirds.
            const double threshold = total <= 8 ? 0.5 : 2.0 / 3.0;
            if (!mostly && double(shared) / double(total) >= threshold) mostly = candidate;
        }
    }
    if (mostly) return Match{*mostly, Match::Reason::mostlySamePeople};

    const auto wanted = comparableTitle(title);
    if (!wanted) return std::nullopt;
    for (const Recording* candidate : candidates) {
        std::optional<std::string> theirs;
        if (candidate->calendarTitle) theirs = comparableTitle(*candidate->calendarTitle);
        // The recording's own title counts only when the calendar title is absent or too generic
        // to compare.
        if (!theirs && candidate->title) theirs = comparableTitle(*candidate->title);
        if (theirs != wanted) continue;
        auto sets = theirSets(*candidate, me);
        // An equal title is rejected when both sides list other people and none of them is shared.
        // If either list is empty there is nothing to contradict the title.
        if (theOthers.empty() || sets.empty() || sharedCount(theOthers, sets) >= 1)
            return Match{*candidate, Match::Reason::sameTitle};
    }
    return std::nullopt;
}

// ----- Decisions and tasks of a summary ---------------------------------------------------

std::optional<std::pair<int, std::string>> MeetingPrep::headingLine(const std::string& line, bool hashesOnly) {
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
        std::string text = trimmedBy(std::string_view(line).substr(hashes), [](UChar32 c) { return c == ' ' || c == '#'; });
        if (text.empty()) return std::nullopt;
        return std::pair{int(hashes), removing(removing(text, "**"), "__")};
    }
    if (hashesOnly) return std::nullopt;
    // A line wholly in bold stands in for a heading, with the colon inside or outside the marks:
    // "**Tasks:**" and "**Tasks**:" both give "Tasks". Five characters are the least that leaves
    // one between the marks.
    if (!line.starts_with("**") || codePoints(line).size() < 5) return std::nullopt;
    std::string rest = line.substr(2);
    if (rest.ends_with(":")) rest.pop_back();
    if (!rest.ends_with("**")) return std::nullopt;
    rest.resize(rest.size() - 2);
    std::string text = trimmedBy(rest, [](UChar32 c) { return c == ' ' || c == ':'; });
    // Marks left inside mean several bold pieces, as in "**Anna** and **Boris**", which is
    // ordinary text.
    if (text.empty() || text.find("**") != std::string::npos) return std::nullopt;
    return std::pair{1, text};
}

bool MeetingPrep::isWanted(const std::string& heading) {
    // The leading space, with the one put before each key, ties a match to the start of a word:
    // "Tasks" is found by "task", "Multitasking" is not.
    const std::string text = " " + joinedBySpaces(words(heading));
    for (const auto& key : wantedHeadings())
        if (text.find(" " + key) != std::string::npos) return true;
    return false;
}

// Strips the list marks in the order they nest: quote, bullet, number, checkbox. "> - [x] Send the
// plan" becomes "Send the plan". Expects a line without leading blanks, or the marks are not
// recognized; rules such as "---" and lines left empty give nothing.
std::optional<std::string> MeetingPrep::cleanedLine(const std::string& original) {
    std::string line = original;
    if (line.empty() || line.find_first_not_of("-*_ ") == std::string::npos) return std::nullopt;
    while (line.starts_with(">")) {
        line.erase(0, 1);
        const size_t kept = line.find_first_not_of(' ');
        line.erase(0, kept == std::string::npos ? line.size() : kept);
    }
    for (const char* bullet : {"- ", "* ", "+ ", "• ", "— ", "– "})
        if (line.starts_with(bullet)) {
            // The bullet's length is taken in bytes, since "• " and the dashes are longer than
            // two.
            line.erase(0, std::string_view(bullet).size());
            break;
        }
    auto points = codePoints(line);
    size_t run = 0, bytes = 0;
    while (run < points.size() && points[run].first >= 0 && (U_GET_GC_MASK(points[run].first) & U_GC_N_MASK)) {
        bytes += points[run].second.size();
        ++run;
    }
    if (run > 0) {
        std::string_view after = std::string_view(line).substr(bytes);
        // Digits go only when a period or bracket and a space follow, so "1. Call Anna" loses its
        // number while "1.5 hours" and "2024 budget" stay whole.
        if (after.starts_with(". ") || after.starts_with(") ")) line.erase(0, bytes + 2);
    }
    for (const char* box : {"[ ] ", "[x] ", "[X] "})
        if (line.starts_with(box)) {
            line.erase(0, 4);
            break;
        }
    line = trimmedBlanks(line);
    if (line.empty()) return std::nullopt;
    return line;
}

std::vector<MeetingPrep::Section> MeetingPrep::decisionsAndTasks(const std::string& summary) {
    const auto all = textLines(summary);
    // Decided once for the whole summary: where "#" headings exist, a bold line is content and
    // must not end a section.
    const bool hashesOnly = hasHashHeadings(all);
    std::vector<Section> out;
    bool fenced = false;
    bool open = false;
    int openLevel = 0;
    Section section;
    auto close = [&] {
        if (open && !section.lines.empty()) out.push_back(std::move(section));
        open = false;
        // A fresh section is needed after the move, and also drops the heading of one that closed
        // without lines.
        section = Section{};
    };
    for (const auto& raw : all) {
        const std::string line = trimmedBlanks(raw);
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        if (!fenced) {
            if (auto heading = headingLine(line, hashesOnly)) {
                // A deeper heading stays inside as a line, measured against the heading that
                // opened the section: under "## Tasks", both "### Anna" and a later "### Boris"
                // are kept. One of the same or a higher level closes the section and may open the
                // next.
                if (open && heading->first > openLevel) {
                    section.lines.push_back(heading->second);
                    continue;
                }
                close();
                if (isWanted(heading->second)) {
                    open = true;
                    openLevel = heading->first;
                    section.heading = heading->second;
                }
                continue;
            }
        }
        // Text inside a code fence gets here too and is kept as lines of an open section; only the
        // fence marks are dropped.
        if (!open) continue;
        if (auto cleaned = cleanedLine(line)) section.lines.push_back(std::move(*cleaned));
    }
    // No heading follows the last section, so it would be lost without this call.
    close();
    return out;
}

}  // namespace scribwell
