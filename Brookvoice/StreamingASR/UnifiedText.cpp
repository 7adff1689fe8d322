/*
 * Turns decoded tokens into transcript text with timings, and trims spaces from the ends of text.
 * Both work on UTF-8 bytes, so a space may be longer than one byte.
 */
#include "Brookvoice/StreamingASR/UnifiedText.h"

#include <algorithm>

#include "Brookvoice/Streaming/Tokenizer.h"

namespace brookvoice {

namespace {

// The byte length of a horizontal space at `i` (0 when none).
std::size_t spaceAt(const std::string& s, std::size_t i) {
    static const char* const spaces[] = {" ", "\t", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                         "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                         "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF",
                                         "\xE2\x81\x9F", "\xE3\x80\x80"};
    // `compare` stops at the end of the string, so a sequence cut short there does not match.
    for (const char* space : spaces) {
        const std::string_view v(space);
        if (s.compare(i, v.size(), v) == 0) return v.size();
    }
    return 0;
}

}  // namespace

std::string trimHorizontal(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto n = spaceAt(text, begin);
        if (!n) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        bool trimmed = false;
        // The table's entries are one to three bytes long, so each length is tried backwards from
        // the end and must match exactly. " hi \t" has `begin` at 1 and `end` going from 5 to 4 to
        // 3, which leaves "hi".
        for (std::size_t len : {1u, 2u, 3u}) {
            if (end - begin >= len && spaceAt(text, end - len) == len) {
                end -= len;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return text.substr(begin, end - begin);
}

void appendEmissions(const std::vector<UnifiedRnntDecoder::Emission>& emissions, const Tokenizer& tokenizer,
                     const UnifiedConfig& config, std::string& transcript, std::vector<TokenTiming>& timings) {
    // Seconds per encoder frame: 1280 / 16000 = 0.08.
    const double d = static_cast<double>(config.frameSamples) / static_cast<double>(config.sampleRate);
    static const std::string marker = "\xE2\x96\x81";
    for (const auto& e : emissions) {
        auto piece = tokenizer.rawToken(e.token);
        if (!piece) continue;
        std::string text;
        for (std::size_t i = 0; i < piece->size();) {
            if (piece->compare(i, marker.size(), marker) == 0) {
                text += ' ';
                i += marker.size();
            } else {
                text += (*piece)[i++];
            }
        }
        // The same text goes into the timing, leading space included, so joining the new timings'
        // texts gives what this call appended.
        transcript += text;
        const double start = d * static_cast<double>(e.frame);
        // Two tokens from frame 5 both start at 0.40 s, so the first shrinks from 0.40-0.48 to
        // zero length at 0.40.
        if (!timings.empty() && start < timings.back().endTime)
            timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({text, e.token, start, start + d, e.prob});
    }
}

}  // namespace brookvoice
