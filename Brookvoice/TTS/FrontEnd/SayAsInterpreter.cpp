/*
 * Turns a short piece of text into English words according to a kind name. interpret normalises
 * the kind, trims the content and hands it to one reader, which picks out numbers by filtering,
 * splitting or matching a TextPattern and parses them with parseInteger. The numbers become words
 * through spellOut, with ordinalWord and interpretYear built on top of it. The cardinal, ordinal,
 * date, time and fraction readers hand back the text they were given when they find nothing to
 * read. Shared state is limited to the compiled patterns, the formatter prototype and each
 * thread's clone, all made on first use.
 */
#include "Brookvoice/TTS/FrontEnd/SayAsInterpreter.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include <array>
#include <memory>
#include <vector>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/IntegerText.h"
#include "Brookvoice/TTS/FrontEnd/TextPattern.h"

namespace brookvoice {

namespace {

// Slot 0 is a placeholder so that a number indexes its own word; ordinalWord looks up 1 to 19
// here.
constexpr std::array<std::string_view, 20> ordinalWords = {
    "",        "first",    "second",    "third",      "fourth",     "fifth",     "sixth",
    "seventh", "eighth",   "ninth",     "tenth",      "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

// Slot 0 keeps month m at index m; formatDate rejects anything outside 1 to 12 before the lookup.
constexpr std::array<std::string_view, 13> monthNames = {"",     "January", "February",  "March",   "April",
                                                         "May",  "June",    "July",      "August",  "September",
                                                         "October", "November", "December"};

constexpr std::array<std::string_view, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                         "five", "six", "seven", "eight", "nine"};

const TextPattern& digitPattern() {
    // Compiled on the first call and then kept, since building a TextPattern compiles the
    // expression.
    static const TextPattern pattern(R"(\d+)");
    return pattern;
}
const TextPattern& minutePattern() {
    static const TextPattern pattern(R"((\d+)')");
    return pattern;
}
const TextPattern& secondPattern() {
    // The backslash separates the closing parenthesis from the quote, as the two together would
    // end the raw string; the expression itself reads it as a plain quote.
    static const TextPattern pattern(R"((\d+)\")");
    return pattern;
}

// The spell-out formatter: English words, whole numbers rounded down. Each
// thread formats with its own copy of the one prototype.
const icu::RuleBasedNumberFormat* spellOutPrototype() {
    // Initialisation runs once even when threads race here. A failed creation is kept as null, so
    // it is not tried again.
    static const std::unique_ptr<icu::RuleBasedNumberFormat> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"),
                                                                 status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::RuleBasedNumberFormat>();
        made->setMaximumFractionDigits(0);
        made->setRoundingMode(icu::NumberFormat::kRoundDown);
        return made;
    }();
    return prototype.get();
}

// Empty when no formatter could be made, so callers that need some text have to handle that, as
// interpretCardinal and ordinalWord do.
std::string spellOut(std::int64_t value) {
    thread_local std::unique_ptr<icu::NumberFormat> formatter(
        spellOutPrototype() ? spellOutPrototype()->clone() : nullptr);
    if (!formatter) return {};
    icu::UnicodeString words;
    formatter->format(static_cast<int64_t>(value), words);
    std::string out;
    words.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& words) { return text::join(words, " "); }

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The characters (first code point) for which `keep` holds, in order.
template <class Keep>
std::string filtered(std::string_view content, Keep keep) {
    std::string out;
    for (std::string_view c : text::clusters(content))
        if (keep(c)) out += c;
    return out;
}

bool isNumberCharacter(std::string_view c) { return text::isNumeric(text::firstCodePoint(c)); }

// Rewrites only the tail of the words, chosen by the last digits of number, so words has to be the
// spelling of that same number. The number must not be negative, because its remainder indexes the
// tables.
std::string addOrdinalSuffix(std::string words, std::int64_t number) {
    const std::int64_t lastTwo = number % 100;
    // 11 to 13 are handled before the last digit is looked at: 112 ends in 2, but "one hundred
    // twelve" does not end in "two", and a plain "th" would give "twelveth".
    if (lastTwo >= 11 && lastTwo <= 13) {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> teens = {
            {{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
        const auto& [plain, ordinal] = teens[static_cast<std::size_t>(lastTwo - 11)];
        if (endsWith(words, plain)) return words.substr(0, words.size() - plain.size()) + std::string(ordinal);
        return words + "th";
    }
    struct Ending {
        std::string_view plain, ordinal;
    };
    // Indexed by the last digit. The empty entries 4, 6 and 7 take a plain "th", as in
    // "twenty-fourth". Entry 0 serves the tens: 30 turns "thirty" into "thirtieth", while 100 has
    // no final "y" and becomes "one hundredth".
    static constexpr std::array<Ending, 10> endings = {{{"y", "ieth"},
                                                        {"one", "first"},
                                                        {"two", "second"},
                                                        {"three", "third"},
                                                        {"", ""},
                                                        {"five", "fifth"},
                                                        {"", ""},
                                                        {"", ""},
                                                        {"eight", "eighth"},
                                                        {"nine", "ninth"}}};
    const Ending& ending = endings[static_cast<std::size_t>(number % 10)];
    // For 21 this strips "one" from "twenty-one" and adds "first".
    if (!ending.plain.empty() && endsWith(words, ending.plain))
        return words.substr(0, words.size() - ending.plain.size()) + std::string(ending.ordinal);
    return words + "th";
}

std::string ordinalWord(std::int64_t number) {
    // The table answers without the formatter. Zero is left to the formatter and comes out as
    // "zeroth".
    if (number >= 1 && number <= 19) return std::string(ordinalWords[static_cast<std::size_t>(number)]);
    std::string words = spellOut(number);
    if (words.empty()) return std::to_string(number) + "th";
    return addOrdinalSuffix(std::move(words), number);
}

std::string interpretCharacters(std::string_view content) {
    std::vector<std::string> pieces;
    for (std::string_view c : text::clusters(content)) pieces.emplace_back(c);
    return joined(pieces);
}

std::string interpretCardinal(std::string_view content) {
    // Dropping other characters lets grouped numbers parse: "1,234" is cut to "1234" and read as
    // "one thousand two hundred thirty-four".
    const std::string kept = filtered(content, [](std::string_view c) { return c == "-" || isNumberCharacter(c); });
    if (kept.empty()) return std::string(content);
    // Only a leading minus: "+" cannot be kept, so this reads "-" and digits.
    const auto value = parseInteger(kept);
    if (!value) return std::string(content);
    std::string words = spellOut(*value);
    return words.empty() ? std::string(content) : words;
}

std::string interpretOrdinal(std::string_view content) {
    // Letters fall away, so "21st" is cut to "21" and read as "twenty-first". A minus is dropped
    // too, which keeps the value in the range addOrdinalSuffix accepts.
    const std::string kept = filtered(content, isNumberCharacter);
    const auto value = kept.empty() ? std::nullopt : parseInteger(kept);
    if (!value) return std::string(content);
    return ordinalWord(*value);
}

std::string interpretDigits(std::string_view content) {
    std::vector<std::string> words;
    // Only single-byte ASCII digits pass, which keeps the table index within 0 to 9; "4-07" gives
    // "four zero seven".
    for (std::string_view c : text::clusters(content))
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') words.emplace_back(digitWords[static_cast<std::size_t>(c[0] - '0')]);
    return joined(words);
}

std::string interpretTelephone(std::string_view content) {
    return interpretDigits(filtered(content, isNumberCharacter));
}

// Reads a four-digit year as two pairs, with the exceptions tested first: 1987 is "nineteen
// eighty-seven", 1905 "nineteen oh five", 1900 "nineteen hundred". Other lengths are read as plain
// cardinals.
std::string interpretYear(std::int64_t year) {
    if (year < 1000 || year > 9999) return spellOut(year);
    // Has to precede the test for whole hundreds, which would read 2000 as "twenty hundred".
    if (year == 2000) return "two thousand";
    if (year % 100 == 0) return spellOut(year / 100) + " hundred";
    // Without this case 2005 would reach the last line and become "twenty oh five" instead of "two
    // thousand five".
    if (year >= 2001 && year <= 2009) return "two thousand " + spellOut(year % 10);
    if (year % 100 >= 10) return spellOut(year / 100) + " " + spellOut(year % 100);
    return spellOut(year / 100) + " oh " + spellOut(year % 100);
}

// Picks components by position. An empty result means too few components or a month outside 1 to
// 12, and interpretDate then keeps the original text. Days are not range-checked, and components
// beyond those the format uses are ignored.
std::string formatDate(const std::vector<std::int64_t>& components, const std::string& format) {
    const auto month = [](std::int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(monthNames[static_cast<std::size_t>(m)]);
    };
    const std::size_t count = components.size();
    // This access is unchecked, so each branch tests count before calling c.
    const auto c = [&](std::size_t i) { return components[i]; };
    if (format == "dmy") {
        if (count < 3) return {};
        const auto m = month(c(1));
        return m ? joined({ordinalWord(c(0)), *m, interpretYear(c(2))}) : std::string();
    }
    if (format == "ymd") {
        if (count < 3) return {};
        const auto m = month(c(1));
        return m ? joined({interpretYear(c(0)), *m, ordinalWord(c(2))}) : std::string();
    }
    if (format == "md") {
        if (count < 2) return {};
        const auto m = month(c(0));
        return m ? joined({*m, ordinalWord(c(1))}) : std::string();
    }
    if (format == "dm") {
        if (count < 2) return {};
        const auto m = month(c(1));
        return m ? joined({ordinalWord(c(0)), *m}) : std::string();
    }
    if (format == "y") return count < 1 ? std::string() : interpretYear(c(0));
    if (format == "m") return count < 1 ? std::string() : month(c(0)).value_or("");
    if (format == "d") return count < 1 ? std::string() : ordinalWord(c(0));
    // "mdy" and any other text.
    if (count < 3) return {};
    const auto m = month(c(0));
    return m ? joined({*m, ordinalWord(c(1)), interpretYear(c(2))}) : std::string();
}

std::string interpretDate(std::string_view content, const std::optional<std::string>& format) {
    std::vector<std::int64_t> components;
    // Separators do not matter, as only digit runs are collected: "12/25/2024" gives 12, 25 and
    // 2024, read by default as "December twenty-fifth twenty twenty-four". A run that does not
    // parse is skipped, and later ones move forward.
    for (const auto& match : digitPattern().findAll(content))
        if (auto value = parseInteger(match.groups[0])) components.push_back(*value);
    if (components.empty()) return std::string(content);
    const std::string words = formatDate(components, format ? text::lowercased(*format) : std::string("mdy"));
    return words.empty() ? std::string(content) : words;
}

// Zero stands for no match as well as for an unreadable number; interpretDuration treats both as
// an absent part.
std::int64_t firstNumber(const TextPattern& pattern, std::string_view content) {
    const auto match = pattern.firstMatch(content);
    if (!match) return 0;
    return parseInteger(match->groups[1]).value_or(0);
}

// Minutes and seconds are searched for separately, so either may be missing: 5'30" gives "five
// minutes thirty seconds" and 1' gives "one minute".
std::string interpretDuration(std::string_view content) {
    const std::int64_t minutes = firstNumber(minutePattern(), content);
    const std::int64_t seconds = firstNumber(secondPattern(), content);
    std::vector<std::string> pieces;
    if (minutes >= 1) pieces.push_back(spellOut(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) pieces.push_back(spellOut(seconds) + (seconds == 1 ? " second" : " seconds"));
    if (pieces.empty()) return std::string(content);
    return joined(pieces);
}

// The first two numbers between colons are hour and minute; later ones are not read out. 3:00
// gives "three o'clock", 3:05 "three oh five" and 3:30 "three thirty".
std::string interpretClockTime(std::string_view content) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The bound includes size() so that text ending in a colon gets one last, empty turn and
    // leaves through the break.
    while (start <= content.size()) {
        const std::size_t colon = content.find(':', start);
        const std::size_t stop = colon == std::string_view::npos ? content.size() : colon;
        if (stop > start)
            if (auto value = parseInteger(text::trimWhitespaceAndNewlines(content.substr(start, stop - start))))
                numbers.push_back(*value);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() < 2) return std::string(content);
    const std::int64_t hour = numbers[0], minute = numbers[1];
    if (minute == 0) return spellOut(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return spellOut(hour) + " oh " + spellOut(minute);
    return spellOut(hour) + " " + spellOut(minute);
}

std::string interpretTime(std::string_view content) {
    // Quote marks win over a colon, so text holding both is read as a duration.
    if (content.find('\'') != std::string_view::npos || content.find('"') != std::string_view::npos)
        return interpretDuration(content);
    if (content.find(':') != std::string_view::npos) return interpretClockTime(content);
    return std::string(content);
}

// Other denominators than 2 and 4 use the ordinal, made plural unless the numerator is 1: 1/3 is
// "one third" and 2/3 "two thirds".
std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? "one half" : spellOut(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : spellOut(numerator) + " quarters";
    return spellOut(numerator) + " " + ordinalWord(denominator) + (numerator == 1 ? "" : "s");
}

// The pieces are views into text, which has to outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t at = text.find(separator, start);
        const std::size_t stop = at == std::string_view::npos ? text.size() : at;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return pieces;
}

std::optional<std::string> parseFractionPart(std::string_view content) {
    const auto pieces = splitDroppingEmpty(content, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parseInteger(text::trimWhitespaceAndNewlines(pieces[0]));
    const auto denominator = parseInteger(text::trimWhitespaceAndNewlines(pieces[1]));
    // Refusing denominators below 1 also keeps ordinalWord within the range its tables accept.
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string interpretFraction(std::string_view content) {
    // A copy, because pluses are overwritten with spaces and the pieces point into it. "1+1/2" and
    // "1 1/2" both become "one and one half".
    std::string spaced(content);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseInteger(pieces[0]);
        const auto part = parseFractionPart(pieces[1]);
        if (whole && part) return spellOut(*whole) + " and " + *part;
    }
    // Also reached when the split did not yield a whole and a part: "1 / 2" makes three pieces,
    // and parseFractionPart trims its two sides and reads "one half".
    return parseFractionPart(content).value_or(std::string(content));
}

}  // namespace

// There is no fallback text here: an unavailable formatter gives an empty string.
std::string SayAsInterpreter::cardinalWords(std::int64_t value) { return spellOut(value); }

std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        const std::optional<std::string>& format) {
    const std::string kind = text::trimBlanks(text::lowercased(interpretAs));
    // A reader that gives up returns this copy, so outer blanks are gone even then.
    const std::string trimmed = text::trimBlanks(content);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(trimmed);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(trimmed);
    if (kind == "ordinal") return interpretOrdinal(trimmed);
    if (kind == "digits") return interpretDigits(trimmed);
    if (kind == "date") return interpretDate(trimmed, format);
    if (kind == "time") return interpretTime(trimmed);
    if (kind == "telephone") return interpretTelephone(trimmed);
    if (kind == "fraction") return interpretFraction(trimmed);
    return std::string(content);
}

}  // namespace brookvoice
