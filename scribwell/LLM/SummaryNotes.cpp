/*
 * Builds the prompt section holding the user's notes and marked moments. Notes are trimmed and
 * capped by prefix(); marks become clock times, with the words spoken then where a transcript
 * segment covers them.
 */
#include "scribwell/LLM/SummaryNotes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "scribwell/LLM/Utf8.h"

namespace scribwell {

std::string SummaryNotes::prefix(const std::string& text, size_t count) {
    if (utf8::characterCount(text) <= count) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto unicode = icu::UnicodeString::fromUTF8(text);
    // Without a break iterator the cut is made at `count` bytes instead of characters.
    if (U_FAILURE(status)) return text.substr(0, count);
    it->setText(unicode);
    // Boundaries are UTF-16 offsets into `unicode`, not bytes of `text`. For "e" plus a combining
    // accent followed by "b", a count of 1 puts `end` at 2, keeping the accent with its letter.
    int32_t end = it->first();
    for (size_t i = 0; i < count; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::optional<std::string> SummaryNotes::promptSection(const std::string& notes, const std::vector<int64_t>& marks,
                                                       const Transcript& transcript) {
    const std::string trimmed = utf8::trimmed(notes);
    std::vector<std::string> moments;
    // With 35 marks and a limit of 30 this starts at index 5; the test keeps the unsigned
    // subtraction from wrapping when there are fewer.
    size_t first = marks.size() > marksLooked ? marks.size() - marksLooked : 0;
    for (size_t i = first; i < marks.size(); ++i) {
        int64_t ms = marks[i];
        // Negative marks are dropped, yet still use up one of the places looked at.
        if (ms < 0) continue;
        std::string line = "- " + Transcript::clock(ms);
        // What was being said at that moment, when a line covers it.
        for (const auto& segment : transcript.segments)
            if (segment.start_ms <= ms && ms <= segment.end_ms) {
                // Both segment ends are inclusive, so a mark on a shared border takes the segment
                // listed first.
                line += " — " + segment.speaker + ": " + utf8::trimmed(segment.text);
                break;
            }
        moments.push_back(line);
    }
    if (trimmed.empty() && moments.empty()) return std::nullopt;

    std::vector<std::string> blocks = {
        "The person recording this meeting wrote notes and marked moments while it ran. Give what they noted and "
        "marked extra weight in the note."};
    if (!trimmed.empty()) blocks.push_back("Their notes:\n" + prefix(trimmed, notesLimit));
    if (!moments.empty()) {
        std::string block = "Moments they marked as important:";
        for (const auto& m : moments) block += "\n" + m;
        blocks.push_back(block);
    }
    std::string section;
    // Blocks are parted by a blank line, and the section ends with a single newline.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i) section += "\n\n";
        section += blocks[i];
    }
    return section + "\n";
}

}  // namespace scribwell
