/*
 * Replaces one word across a meeting's transcript and reports how many places changed. The path
 * form opens the folder and hands it to the folder form, which does the work. There the word
 * becomes a literal regex, the session is claimed, the transcript is read again and its segments
 * are edited in memory. Files are written only if something matched, in a fixed order: the
 * one-time original, the archived version, then the new transcript.
 */
#include "scribwell/core/Companion/TranscriptEdits.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// The word as a pattern that matches only its literal text.
icu::UnicodeString escaped(const icu::UnicodeString& word) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < word.length();) {
        UChar32 c = word.char32At(i);
        i += U16_LENGTH(c);
        // ASCII punctuation and spaces get a backslash, so "C++" becomes "C\+\+". Letters and
        // digits stay bare, since a backslash would give some of them a meaning, as in "\d".
        if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out.append(u'\\');
        out.append(c);
    }
    return out;
}

// The folder's decoded "transcript.json", or nothing on any failure.
std::optional<Transcript> transcriptIn(const platform::OpenFolder& folder) {
    auto read = folder.read(Transcript::jsonFileName);
    if (!read) return std::nullopt;
    try {
        return Transcript::decode(*read.bytes);
    } catch (const Transcript::DecodeError&) {
        return std::nullopt;
    }
}

// Releases the claim however the edit ends.
struct Claimed {
    const platform::OpenFolder& folder;
    // If acquire throws, the object was never constructed and its destructor doesn't run, so a
    // claim held by someone else is not released here.
    explicit Claimed(const platform::OpenFolder& f) : folder(f) { SessionClaim::acquire(folder, SessionClaim::Stage::finish); }
    ~Claimed() { SessionClaim::release(folder); }
};

}  // namespace

size_t TranscriptEdits::replace(const std::string& word, const std::string& replacement, const fs::path& dir) {
    return replace(word, replacement, OurMeeting::open(dir));
}

size_t TranscriptEdits::replace(const std::string& word, const std::string& replacement,
                                const platform::OpenFolder& folder) {
    const std::string trimmed = trimmedText(word);
    if (trimmed.empty()) return 0;
    // Only a meeting of ours, and every read and write through its folder
    // as it was opened: whatever comes to stand under its name afterwards is
    // never touched.
    if (!OurMeeting::is(folder))
        throw EditError("can't change " + folder.path().string() + ": the folder is not a recording of this app");
    if (!transcriptIn(folder)) return 0;

    UErrorCode status = U_ZERO_ERROR;
    // Lookarounds instead of "\b", which would need a word character at the edge: "C++" before a
    // space still matches, while "art" inside "party" does not.
    icu::UnicodeString pattern = u"(?<![\\p{L}\\p{N}])" + escaped(icu::UnicodeString::fromUTF8(trimmed)) +
                                 u"(?![\\p{L}\\p{N}])";
    std::unique_ptr<icu::RegexPattern> rule(icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, status));
    if (U_FAILURE(status)) throw EditError(std::string("can't match the word: ") + u_errorName(status));

    // From here on nobody else changes the transcript.
    Claimed claim(folder);
    // Read again under the claim, because the transcript may have changed since the first check.
    auto transcript = transcriptIn(folder);
    if (!transcript || transcript->segments.empty()) return 0;
    const icu::UnicodeString with = icu::UnicodeString::fromUTF8(replacement);

    size_t total = 0;
    for (auto& segment : transcript->segments) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(segment.text);
        std::unique_ptr<icu::RegexMatcher> matcher(rule->matcher(text, status));
        if (U_FAILURE(status)) throw EditError(std::string("can't match the word: ") + u_errorName(status));
        icu::UnicodeString changed;
        int32_t last = 0;
        size_t count = 0;
        while (matcher->find(status) && U_SUCCESS(status)) {
            // Copies the gap since the previous match. For "cat" in "Cat and cat" the matches are
            // 0–3 and 8–11, so the second pass copies the five units from 3. The replacement is
            // appended as is, so "$1" in it stays plain text.
            changed.append(text, last, matcher->start(status) - last);
            changed.append(with);
            last = matcher->end(status);
            ++count;
        }
        if (count == 0) continue;
        changed.append(text, last, text.length() - last);
        segment.text.clear();
        changed.toUTF8String(segment.text);
        total += count;
    }
    if (total == 0) return 0;

    if (folder.statusOf(originalFileName).errorNumber == ENOENT) {
        // The backup takes the bytes on disk, since the transcript in memory already holds the
        // edits.
        auto read = folder.read(Transcript::jsonFileName);
        if (!read) throw EditError("can't read " + (folder.path() / Transcript::jsonFileName).string());
        folder.writeAtomically(originalFileName, *read.bytes);
    }
    // The replaced text stays among the transcript's versions.
    TranscriptVersions::archiveCurrent(folder);
    transcript->write(folder);
    return total;
}

}  // namespace scribwell
