/*
 * Rewrites the numerals of a text by running a fixed list of pattern stages, each working on the
 * text left by the one before. A transform builds its words from the captured groups: digitString
 * reads years digit by digit, cardinal gives place-value numbers through intToHanzi, and decimal
 * joins the two for amounts and percentages. For cardinal, a value is split into groups of four
 * digits, which fourDigitChunk words and groupUnits scales. The order of the stages is part of the
 * behaviour, because general patterns would otherwise consume pieces of specific ones.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinNumberNormalizer.h"

#include <unicode/uchar.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/IntegerText.h"
#include "Brookvoice/TTS/FrontEnd/TextPattern.h"

namespace brookvoice {

namespace {

constexpr std::array<std::string_view, 10> digits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by four-digit group from the lowest; the four entries set cardinal's limit at sixteen
// digits.
constexpr std::array<std::string_view, 4> groupUnits = {"", "万", "亿", "兆"};

std::string digit(int value) { return std::string(digits[static_cast<std::size_t>(value)]); }

// One group of four digits.
std::string fourDigitChunk(int group, bool isHighest) {
    if (group == 0) return {};
    const int thousands = group / 1000, hundreds = group / 100 % 10, tens = group / 10 % 10, ones = group % 10;
    std::string out;
    // The 一 of 一十 is dropped only when the whole group is 10 to 19 and opens the number: 15 gives
    // 十五, but in 115 the group is 115, so it gives 一百一十五.
    const auto tensAndOnes = [&] {
        if (group >= 10 && group <= 19 && isHighest)
            out += "十";
        else
            out += digit(tens) + "十";
        if (ones != 0) out += digit(ones);
    };
    // A zero tens digit is voiced once if a ones digit follows and not at all otherwise: 105 gives
    // 一百零五, 100 just 一百.
    const auto hundredsOnward = [&] {
        out += digit(hundreds) + "百";
        if (tens == 0) {
            if (ones != 0) out += "零" + digit(ones);
            return;
        }
        tensAndOnes();
    };
    if (thousands > 0) {
        out += digit(thousands) + "千";
        if (hundreds > 0) {
            hundredsOnward();
        } else if (tens > 0) {
            // Stands for the missing hundreds: 1050 gives 一千零五十. When the tens are missing too,
            // the branch below still writes a single 零, so 1005 gives 一千零五.
            out += "零";
            tensAndOnes();
        } else if (ones > 0) {
            out += "零" + digit(ones);
        }
        return out;
    }
    if (hundreds > 0) {
        hundredsOnward();
        return out;
    }
    if (tens > 0) {
        tensAndOnes();
        return out;
    }
    return digit(ones);
}

// A digit string read as one integer; left as it is when it is not one.
std::string intToHanzi(std::string_view text) {
    if (text.empty()) return {};
    const auto value = parseInteger(text);
    if (!value) return std::string(text);
    return MandarinNumberNormalizer::cardinal(*value);
}

using Groups = std::vector<std::string>;

// Group 0 is the whole match and groups 1 and up are the captures, so a transform's indices must
// fit the parentheses of its own pattern.
struct Stage {
    TextPattern pattern;
    std::function<std::string(const Groups&)> transform;
};

const std::vector<std::unique_ptr<Stage>>& pipeline() {
    // Built once, on first use; initialization of a local static is thread-safe, and later calls
    // only read the list.
    static const std::vector<std::unique_ptr<Stage>> stages = [] {
        using N = MandarinNumberNormalizer;
        std::vector<std::unique_ptr<Stage>> list;
        const auto add = [&](std::string_view pattern, std::function<std::string(const Groups&)> transform) {
            list.push_back(std::unique_ptr<Stage>(new Stage{TextPattern(pattern), std::move(transform)}));
        };
        const auto fullDate = [](const Groups& g) {
            return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
        };
        // The full date comes before its shorter forms so that a closing 号 is also turned into 日:
        // 2024年3月5号 gives 二零二四年三月五日.
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", fullDate);
        add(R"((\d{4})年(\d{1,2})月)", [](const Groups& g) { return N::digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; });
        // Must run before the fraction stage, which would take 2024/3 out of 2024/3/5 and read it
        // as a fraction.
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", fullDate);
        add(R"((\d{4})年)", [](const Groups& g) { return N::digitString(g[1]) + "年"; });
        // Hours, minutes and seconds go before the two-part time; otherwise 12:30:45 would lose
        // 12:30 first and leave ":45" behind.
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Groups& g) {
            return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
        });
        add(R"((\d{1,2}):(\d{2}))", [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; });
        // The sign precedes the amount but its word follows it: ¥3.50 gives 三点五元. Currency stages
        // must come before the plain number stages, after which no digits would be left beside the
        // sign.
        add(R"([¥￥](\d+(?:\.\d+)?))", [](const Groups& g) { return N::decimal(g[1]) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [](const Groups& g) { return N::decimal(g[1]) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [](const Groups& g) { return N::decimal(g[1]) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [](const Groups& g) { return N::decimal(g[1]) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [](const Groups& g) { return "百分之" + N::decimal(g[1]); });
        // Chinese names the denominator first, hence group 2 before group 1: 3/4 gives 四分之三.
        add(R"((\d+)/(\d+))", [](const Groups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); });
        // Goes before the integer stage, which would read 3.14 as two integers with a dot between
        // them.
        add(R"(\d+\.\d+)", [](const Groups& g) { return N::decimal(g[0]); });
        add(R"(\d+)", [](const Groups& g) { return intToHanzi(g[0]); });
        return list;
    }();
    return stages;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    std::string out(text);
    // Finished words hold Chinese numerals, which \d does not match, so later stages pass over
    // them.
    for (const auto& stage : pipeline())
        out = stage->pattern.replace(out, [&](const Groups& g) { return std::optional<std::string>(stage->transform(g)); });
    return out;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value == 0) return "零";
    if (value < 0) {
        // The most negative value has no positive counterpart: read its digits.
        if (value == INT64_MIN) return "负" + digitString(std::to_string(value).substr(1));
        return "负" + cardinal(-value);
    }
    std::vector<int> groups;
    // Collects the groups lowest first: 20015 gives {15, 2}. Zero groups are kept so that an index
    // still matches its unit.
    for (std::int64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    if (groups.size() > groupUnits.size()) return digitString(std::to_string(value));
    std::string out;
    bool first = true;
    // Runs from the highest group down; testing before the decrement lets the unsigned index stop
    // after 0.
    for (std::size_t k = groups.size(); k-- > 0;) {
        if (groups[k] == 0) continue;
        // A lower group under 1000 has a gap in front of it: 20015 gives 二万零一十五. Skipped zero
        // groups add nothing themselves, so 100000005 gives 一亿零五 with one 零.
        if (!first && groups[k] < 1000) out += "零";
        out += fourDigitChunk(groups[k], first);
        out += groupUnits[k];
        first = false;
    }
    return out;
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view integerPart = text.substr(0, point);
    const auto integer = parseInteger(integerPart);
    // An integer part that does not parse is read digit by digit instead of being dropped.
    const std::string integerWords = integer ? cardinal(*integer) : digitString(integerPart);
    if (point == std::string_view::npos) return integerWords;
    // Trailing zeros are cut but inner ones stay: 12.050 leaves "05" and gives 十二点零五. The loop
    // keeps one character, so a fraction of zeros ends as "0" and is left unread.
    std::string fraction(text.substr(point + 1));
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty() || fraction == "0") return integerWords;
    return integerWords + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    for (std::string_view character : text::clusters(text)) {
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else {
            // The tests keep whole values from 0 to 9, so ½, with the value 0.5, is dropped. The
            // range is tested before the cast to int, which keeps the cast and the index into
            // `digits` within bounds.
            const double value = u_getNumericValue(static_cast<UChar32>(text::firstCodePoint(character)));
            if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == static_cast<int>(value))
                out += digit(static_cast<int>(value));
        }
    }
    return out;
}

}  // namespace brookvoice
