#include "scribwell/core/Companion/TranscriptEdits.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/OpenFolder.h"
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
        if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out.append(u'\\');
        out.append(c);
    }
    return out;
}

// Releases the claim however the edit ends.
struct Claimed {
    fs::path dir;
    explicit Claimed(fs::path d) : dir(std::move(d)) { SessionClaim::acquire(dir, SessionClaim::Stage::finish); }
    ~Claimed() { SessionClaim::release(dir); }
};

}  // namespace

size_t TranscriptEdits::replace(const std::string& word, const std::string& replacement, const fs::path& dir) {
    const std::string trimmed = trimmedText(word);
    if (trimmed.empty()) return 0;
    if (!Transcript::read(dir)) return 0;

    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern = u"(?<![\\p{L}\\p{N}])" + escaped(icu::UnicodeString::fromUTF8(trimmed)) +
                                 u"(?![\\p{L}\\p{N}])";
    std::unique_ptr<icu::RegexPattern> rule(icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, status));
    if (U_FAILURE(status)) throw EditError(std::string("can't match the word: ") + u_errorName(status));

    // From here on nobody else changes the transcript.
    Claimed claim(dir);
    auto transcript = Transcript::read(dir);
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

    const fs::path current = dir / Transcript::jsonFileName;
    const fs::path original = dir / originalFileName;
    if (!platform::entryExists(original)) {
        auto bytes = platform::readFileBeneath(dir, Transcript::jsonFileName);
        if (!bytes) throw EditError("can't read " + current.string());
        platform::AtomicWriteOptions options;
        options.createParents = std::nullopt;
        platform::writeAtomicallyBeneath(dir, originalFileName, *bytes, options);
    }
    // The replaced text stays among the transcript's versions.
    TranscriptVersions::archiveCurrent(dir);
    transcript->write(dir);
    return total;
}

}  // namespace scribwell
