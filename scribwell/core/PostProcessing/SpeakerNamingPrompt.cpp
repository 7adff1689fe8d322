// What the speaker namer sends to a language model: the fixed system text,
// the request with its reply format, the transcript excerpt that fits the
// back-end, and the user's own name that is applied without asking.

#include <mutex>
#include <set>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/env/UserAccount.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/PostProcessing/Graphemes.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/PostProcessing/UnicodeText.h"
#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell {

const std::string& SpeakerNamer::systemText() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid.
    static const std::string text =
        "You are identifying who spoke in a meeting transcript.\n\n"
        "The transcript is machine-made: it has recognition errors, and its speaker labels are mechanical \u2014 "
        "\"me\" is the person who recorded the meeting, \"them\" is the far end, and letter suffixes distinguish "
        "voices the recognizer told apart. Your job is to work out which real person each label is.\n\n"
        "Evidence is what people say: someone addressed by name, someone introducing themselves, someone referred "
        "to in the third person and then answering. The invitee list helps, but do not assume the people present "
        "are the people invited, and do not assume they are in any particular order.\n\n"
        "Answer only for labels you were asked about. Say \"high\" confidence only when the transcript itself shows "
        "the answer \u2014 if you are reasoning from who was invited rather than from what was said, that is "
        "\"medium\" at best. Leaving a speaker unidentified is a good outcome; guessing is not.";
    return text;
}

// The keys in this example are the ones parse reads, and the confidence wording is what accept
// compares against. A change to the shape here needs the same change there.
const std::string& SpeakerNamer::replyFormat() {
    static const std::string text =
        "Reply with JSON and nothing else, in this shape:\n"
        "\n"
        "{\"speakers\": [\n"
        "  {\"label\": \"them A\", \"name\": \"Фёдор\", \"confidence\": \"high\",\n"
        "   \"quote\": \"Фёдор, что там с договором?\", \"at_ms\": 194000}\n"
        "]}\n"
        "\n"
        "One entry per label you were asked about. Use null for `name` when you cannot tell. `quote` must be "
        "copied word for word from the transcript \u2014 it is checked against the text, and an entry whose quote "
        "cannot be found is discarded. `at_ms` is the timestamp of the line you quoted.";
    return text;
}

// Lists each label once, in the order the speakers are first heard; the set only answers whether a
// label was seen, because its own order is alphabetical.
std::vector<std::string> SpeakerNamer::orderedLabels(const Transcript& transcript) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& s : transcript.segments)
        if (seen.insert(s.speaker).second) out.push_back(s.speaker);
    return out;
}

namespace {
// Guards the lookup held by accountLookup, which may be replaced while another thread asks for the
// owner's name.
std::mutex accountMutex;
SpeakerNamer::AccountLookup& accountLookup() {
    static SpeakerNamer::AccountLookup lookup;
    return lookup;
}

std::optional<SpeakerNamer::Account> systemAccount() {
    auto account = platform::currentUserAccount();
    if (!account) return std::nullopt;
    return SpeakerNamer::Account{account->fullName, account->name};
}

// Runs of spaces give no empty pieces: "Anna  Berg" yields "Anna" and "Berg". Only the plain space
// separates.
std::vector<std::string> spacePieces(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}
}  // namespace

// Passing an empty function brings back the system account, because ownerName falls back to it
// when no lookup is set.
void SpeakerNamer::setAccountLookup(AccountLookup lookup) {
    std::lock_guard guard(accountMutex);
    accountLookup() = std::move(lookup);
}

// Decides whether an account's full name looks like a person's, since it is used without asking
// anyone. It prefers refusing: nullopt merely leaves the label unnamed. "Anna Berg-Holm" passes,
// "Anna" has too few pieces, and "Anna 2" fails on the digit.
std::optional<std::string> SpeakerNamer::personName(const std::string& fullName, const std::string& login) {
    std::string full = text::trimmed(fullName);
    if (full.empty()) return std::nullopt;
    std::string lower = unicode_text::lowered(full);
    if (lower == unicode_text::lowered(login)) return std::nullopt;
    // Device words count anywhere in the name, so "Anna's MacBook" is refused, while the generic
    // words below must be the entire name: "guest" is refused but "Anna Guest" is not.
    for (const char* device : {"macbook", "imac", "mac mini", "mac pro", "iphone", "ipad", "'s", "\u2019s"})
        if (lower.find(device) != std::string::npos) return std::nullopt;
    for (const char* generic :
         {"user", "administrator", "admin", "owner", "guest", "me", "пользователь", "админ", "гость"})
        if (lower == generic) return std::nullopt;
    auto pieces = spacePieces(full);
    if (pieces.size() < 2) return std::nullopt;
    for (const auto& piece : pieces) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(piece);
        for (int32_t i = 0; i < u.length();) {
            UChar32 c = u.char32At(i);
            if (!(u_isalpha(c) || c == '-' || c == '.')) return std::nullopt;
            i += U16_LENGTH(c);
        }
    }
    return full;
}

// The configured name comes first and skips the checks of personName, so a single word is accepted
// there. Only without one is the account consulted.
std::optional<SpeakerNameRecord::Entry> SpeakerNamer::ownerName() {
    if (auto configured = Config::text(Config::Key::userName, Config::load())) {
        SpeakerNameRecord::Entry e;
        e.name = text::trimmed(*configured);
        e.source = "config";
        return e;
    }
    // The lookup is copied under the lock and called after its release. A slow lookup then blocks
    // nobody, and one that calls setAccountLookup doesn't deadlock on the mutex.
    AccountLookup lookup;
    {
        std::lock_guard guard(accountMutex);
        lookup = accountLookup();
    }
    auto account = lookup ? lookup() : systemAccount();
    if (!account) return std::nullopt;
    if (auto name = personName(account->fullName, account->login)) {
        SpeakerNameRecord::Entry e;
        e.name = *name;
        e.source = "account";
        return e;
    }
    return std::nullopt;
}

// Returns the whole transcript if it fits in `limit` characters, else its opening, the middle
// lines that mention an invitee, and its end. With a limit of 1000 the head gets 400, the tail 100
// and the middle 1000 - 400 - 100 - 120 = 380. Only whole lines are taken, so a quote copied from
// one can be found again.
std::string SpeakerNamer::body(const Transcript& transcript, const std::vector<std::string>& attendees, int limit) {
    std::vector<std::string> lines;
    std::vector<size_t> lengths;
    std::string joined;
    for (const auto& s : transcript.segments) {
        // Each line starts with its time in milliseconds, which is the value the reply format asks
        // for in `at_ms`.
        std::string line = "[" + std::to_string(s.start_ms) + "] " + s.speaker + ": " + s.text;
        if (!lines.empty()) joined += "\n";
        joined += line;
        lengths.push_back(graphemes::count(line));
        lines.push_back(std::move(line));
    }
    // A negative limit counts as zero; cast directly to size_t it would become huge and let
    // everything through.
    if (graphemes::count(joined) <= static_cast<size_t>(std::max(limit, 0))) return joined;

    const long headBudget = 2L * limit / 5;
    const long tailBudget = limit / 10;
    size_t head = 0;
    long taken = 0;
    while (head < lines.size() && taken + static_cast<long>(lengths[head]) <= headBudget) {
        // The extra one pays for the line feed that joins this line to the next.
        taken += static_cast<long>(lengths[head]) + 1;
        ++head;
    }
    size_t tailStart = lines.size();
    taken = 0;
    // Walks back from the last line and stops at the head, so no line is sent twice.
    while (tailStart > head && taken + static_cast<long>(lengths[tailStart - 1]) <= tailBudget) {
        taken += static_cast<long>(lengths[tailStart - 1]) + 1;
        --tailStart;
    }

    // Attendee names are split into words so that a first name alone is enough to match. Pieces of
    // one or two characters are left out, because as substrings they would hit unrelated lines.
    std::vector<std::string> invitees;
    for (const auto& attendee : attendees)
        for (const auto& piece : spacePieces(attendee))
            if (graphemes::count(piece) > 2) invitees.push_back(unicode_text::lowered(piece));

    std::vector<size_t> mentions;
    // The two bracketed marker lines aren't charged to any budget; the 120 held back here covers
    // them. For a small limit the result is negative (200 gives 200 - 80 - 20 - 120 = -20), and
    // then no middle line is taken.
    long middleBudget = static_cast<long>(limit) - headBudget - tailBudget - 120;
    int considered = 0;
    for (size_t i = head; i < tailStart && considered < 200 && !invitees.empty(); ++i) {
        std::string lower = unicode_text::lowered(lines[i]);
        bool mention = false;
        for (const auto& word : invitees)
            if (lower.find(word) != std::string::npos) mention = true;
        if (!mention) continue;
        ++considered;
        long cost = static_cast<long>(lengths[i]) + 1;
        // Stops at the first mention that doesn't fit instead of trying shorter ones later, so the
        // mentions kept are the earliest in the meeting.
        if (cost > middleBudget) break;
        middleBudget -= cost;
        mentions.push_back(i);
    }

    // The head lines joined, then every later part after a line feed (an
    // empty head still keeps its place in the join).
    std::string out;
    for (size_t i = 0; i < head; ++i) out += (i ? "\n" : "") + lines[i];
    auto append = [&](const std::string& line) { out += "\n" + line; };
    if (!mentions.empty()) {
        append("[\u2026 middle of the meeting, lines mentioning invitees \u2026]");
        for (size_t i : mentions) append(lines[i]);
    }
    append("[\u2026 end of the meeting \u2026]");
    for (size_t i = tailStart; i < lines.size(); ++i) append(lines[i]);
    return out;
}

// Puts what is known about the meeting first, one fact a line, then the reply format, then the
// excerpt after a "---" line. Missing facts leave no empty line behind, while the line with the
// labels is always written.
std::string SpeakerNamer::request(const std::optional<std::string>& title, const std::vector<std::string>& attendees,
                                  const std::optional<std::string>& app, const std::vector<std::string>& labels,
                                  const std::string& excerpt) {
    std::vector<std::string> header;
    if (title) header.push_back("Meeting: " + *title);
    if (!attendees.empty()) {
        std::string line = "Invited: ";
        for (size_t i = 0; i < attendees.size(); ++i) line += (i ? ", " : "") + attendees[i];
        header.push_back(line);
    }
    if (app) header.push_back("Recorded from: " + *app);
    std::string identify = "Identify these labels: ";
    for (size_t i = 0; i < labels.size(); ++i) identify += (i ? ", " : "") + labels[i];
    header.push_back(identify);
    std::string out;
    for (size_t i = 0; i < header.size(); ++i) out += (i ? "\n" : "") + header[i];
    return out + "\n\n" + replyFormat() + "\n\n---\n" + excerpt;
}

}  // namespace scribwell
