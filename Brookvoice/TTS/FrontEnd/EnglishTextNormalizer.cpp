/*
 * Rewrites numerals through five regex passes, each working on the text left by the one before. A
 * pass hands the groups of every match to a callback, which has the number read as words by the
 * say-as interpreter and returns nothing when the reading cannot be used. Text without ASCII
 * digits skips all passes.
 */
#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/IntegerText.h"
#include "Brookvoice/TTS/FrontEnd/SayAsInterpreter.h"
#include "Brookvoice/TTS/FrontEnd/TextPattern.h"

namespace brookvoice {

namespace {

// The pattern is a local static, built on the first call and reused afterwards; the other four
// patterns work the same way.
const TextPattern& meridiemTimeRegex() {
    static const TextPattern pattern(
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return pattern;
}
const TextPattern& decimalRegex() {
    // The lookaheads refuse `1.2.3`, because `.3` follows, yet accept `1.5.` at the end of a
    // sentence. Barring a following digit also stops the regex from backtracking to a shorter
    // match, such as `12.3` out of `12.34.5`.
    static const TextPattern pattern(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return pattern;
}
const TextPattern& ordinalRegex() {
    static const TextPattern pattern(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return pattern;
}
const TextPattern& leadingZeroRegex() {
    static const TextPattern pattern(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return pattern;
}
const TextPattern& cardinalRegex() {
    // Both halves of `1,234` are refused: `1` has a comma and digit after it, and `234` has a
    // comma before it.
    static const TextPattern pattern(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return pattern;
}

std::string read(std::string_view content, std::string_view kind) {
    return SayAsInterpreter::interpret(content, kind);
}

std::string hyphensToBlanks(std::string text) {
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

// A reading is usable only when no numeric character is left in it.
std::optional<std::string> usable(std::string reading) {
    if (text::containsNumeric(reading)) return std::nullopt;
    return reading;
}

std::optional<std::string> spellMeridiemTime(const std::vector<std::string>& g) {
    auto time = usable(hyphensToBlanks(read(g[1] + ":" + g[2], "time")));
    if (!time) return std::nullopt;
    return *time + (text::lowercased(g[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecimal(const std::vector<std::string>& g) {
    auto whole = usable(hyphensToBlanks(read(g[1], "cardinal")));
    if (!whole) return std::nullopt;
    auto fraction = usable(read(g[2], "digits"));
    if (!fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const std::vector<std::string>& g) {
    const auto number = parseInteger(g[1]);
    if (!number) return std::nullopt;
    const std::int64_t lastTwo = *number % 100, last = *number % 10;
    std::string expected = "th";
    // Numbers ending in 11, 12 or 13 keep `th`: 112 % 100 is 12, while 22 falls through to its
    // last digit and expects `nd`.
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1) expected = "st";
        else if (last == 2) expected = "nd";
        else if (last == 3) expected = "rd";
    }
    // A suffix that disagrees with the number, as in `2th`, stays as written; the later passes
    // refuse digits followed by a letter.
    if (text::lowercased(g[2]) != expected) return std::nullopt;
    return usable(hyphensToBlanks(read(g[1], "ordinal")));
}

std::optional<std::string> spellLeadingZeros(const std::vector<std::string>& g) { return usable(read(g[1], "digits")); }

std::optional<std::string> spellCardinal(const std::vector<std::string>& g) {
    return usable(hyphensToBlanks(read(g[1], "cardinal")));
}

}  // namespace

std::string EnglishTextNormalizer::normalize(std::string_view input) {
    // Every pass matches ASCII digits only.
    if (std::none_of(input.begin(), input.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(input);
    std::string text = meridiemTimeRegex().replace(input, spellMeridiemTime);
    text = decimalRegex().replace(text, spellDecimal);
    text = ordinalRegex().replace(text, spellOrdinal);
    // Must run before the cardinal pass, whose pattern also matches `007`. A lone `0` is left to
    // that pass, since this one needs a second digit.
    text = leadingZeroRegex().replace(text, spellLeadingZeros);
    return cardinalRegex().replace(text, spellCardinal);
}

const std::set<std::string, std::less<>>& EnglishInitialisms::letterNameOverrides() {
    static const std::set<std::string, std::less<>> set = {"AI", "US"};
    return set;
}

}  // namespace brookvoice
