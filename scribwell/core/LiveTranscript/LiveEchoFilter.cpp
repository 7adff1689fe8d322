/*
 * Filters the entries for display by comparing each microphone block with the far end's blocks of
 * the same stretch. Speech is collected until a marker or the end of the list, then judged as a
 * group and written out in its original order. The comparison works on normalised words and, as a
 * second chance, on their characters. The input is not changed, and pointers into it are used only
 * during the call.
 */
#include "scribwell/core/LiveTranscript/LiveEchoFilter.h"

#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace scribwell {

namespace {

using Block = LiveTranscriptState::Block;
using Speaker = LiveTranscriptState::Speaker;

// The greatest distance between block starts for a far-end block to be a candidate, and below it
// the reach around that candidate from which words are gathered.
constexpr std::int64_t kCandidateMilliseconds = 4000;
constexpr std::int64_t kWindowMilliseconds = 60000;

bool isLetterOrNumber(UChar32 c) {
    const auto category = U_MASK(u_charType(c));
    return u_isUAlphabetic(c) || (category & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// The code points of the words written together.
std::vector<UChar32> characters(const std::vector<std::string>& words) {
    std::vector<UChar32> out;
    for (const auto& w : words) {
        const auto* s = reinterpret_cast<const uint8_t*>(w.data());
        const auto length = static_cast<int32_t>(w.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(s, i, length, c);
            out.push_back(c);
        }
    }
    return out;
}

bool isEcho(const Block& mine, const std::vector<const Block*>& farEnd) {
    const auto myWords = LiveEchoFilter::words(mine.text);
    if (myWords.size() < 5) return false;
    const auto myCharacters = characters(myWords);
    for (const Block* candidate : farEnd) {
        const bool near = std::llabs(candidate->startMilliseconds - mine.startMilliseconds) <= kCandidateMilliseconds;
        // Two blocks that are both still open are compared whatever their start times, since
        // either may have been growing for long.
        if (!near && !(candidate->isProvisional && mine.isProvisional)) continue;
        // A cheap test first: fewer than three shared words in order rule the candidate out before
        // the larger window is built.
        if (LiveEchoFilter::longestCommonSubsequence(myWords, LiveEchoFilter::words(candidate->text)) < 3) continue;
        std::vector<std::string> windowWords;
        // One microphone block may cover several far-end blocks, so the words of all neighbours
        // within the window are joined, in entry order.
        for (const Block* b : farEnd)
            if (std::llabs(b->startMilliseconds - candidate->startMilliseconds) <= kWindowMilliseconds) {
                auto w = LiveEchoFilter::words(b->text);
                windowWords.insert(windowWords.end(), w.begin(), w.end());
            }
        // Divided by the microphone block's own length, so extra far-end words do not lower the
        // score. With 10 words, 9 matches give 0.9 and hide the block; 8 give 0.8, and the
        // characters decide.
        const double wordScore = static_cast<double>(LiveEchoFilter::longestCommonSubsequence(myWords, windowWords)) /
                                 static_cast<double>(myWords.size());
        // Characters ignore word borders, so "every one" against "everyone" still matches in full.
        const double characterScore =
            myCharacters.empty() ? 0.0
                                 : static_cast<double>(LiveEchoFilter::longestCommonSubsequence(myCharacters, characters(windowWords))) /
                                       static_cast<double>(myCharacters.size());
        if (std::max(wordScore, characterScore) >= 0.9) return true;
    }
    return false;
}

// Gathers the far end's blocks first, because an echo may stand before its source in the list.
// Emptying the stretch readies it for the next one.
void flush(std::vector<const LiveEchoFilter::Entry*>& stretch, std::vector<LiveEchoFilter::Entry>& out) {
    std::vector<const Block*> farEnd;
    for (const auto* e : stretch)
        if (e->block.speaker == Speaker::them) farEnd.push_back(&e->block);
    for (const auto* e : stretch)
        if (e->block.speaker == Speaker::them || !isEcho(e->block, farEnd)) out.push_back(*e);
    stretch.clear();
}

}  // namespace

// Everything that is neither letter nor number separates words, including invalid bytes: "Don't
// STOP" gives "don", "t" and "stop".
std::vector<std::string> LiveEchoFilter::words(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && isLetterOrNumber(c)) {
            const UChar32 lower = u_tolower(c);
            char buffer[4];
            int32_t n = 0;
            UBool error = false;
            U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, lower, error);
            current.append(buffer, error ? 0 : static_cast<std::size_t>(n));
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<LiveEchoFilter::Entry> LiveEchoFilter::visibleEntries(const std::vector<Entry>& entries) {
    std::vector<Entry> out;
    out.reserve(entries.size());
    std::vector<const Entry*> stretch;
    for (const auto& e : entries) {
        if (e.isSpeech()) {
            stretch.push_back(&e);
            continue;
        }
        // The stretch must be written before its marker, or the order would change.
        flush(stretch, out);
        out.push_back(e);
    }
    // The last stretch has no marker after it to trigger this.
    flush(stretch, out);
    return out;
}

}  // namespace scribwell
