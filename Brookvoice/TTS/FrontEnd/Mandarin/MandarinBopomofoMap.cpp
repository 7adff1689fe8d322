/*
 * Turns a pinyin syllable into voice symbols by rewriting its spelling step by step until initial
 * and final both match a table row. The y and w spellings are replaced first, then the initial is
 * split off, then the final is adjusted to that initial and looked up. The order of these steps
 * matters, since each one relies on the form the previous one left. The pair lists are the single
 * source of the symbols; hash maps for lookup are built from them on first use.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBopomofoMap.h"

#include <array>
#include <unordered_map>

namespace brookvoice {

namespace {

// Tried as prefixes in this order, the two-letter initials first.
constexpr std::array<std::string_view, 21> initials = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                       "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// If a spelling were listed twice, emplace would keep the first pair.
template <class Pairs>
std::unordered_map<std::string, std::string> indexed(const Pairs& pairs) {
    std::unordered_map<std::string, std::string> map;
    for (const auto& [key, value] : pairs) map.emplace(key, value);
    return map;
}

const std::unordered_map<std::string, std::string>& initialSymbols() {
    static const auto map = indexed(MandarinBopomofoMap::initialMap());
    return map;
}

const std::unordered_map<std::string, std::string>& finalSymbols() {
    static const auto map = indexed(MandarinBopomofoMap::finalMap());
    return map;
}

// Whole syllables spelled with y or w, rewritten to their finals.
std::string normalizePinyinForLookup(std::string_view base) {
    // Needed because y and w are not among the initials: "wo" would otherwise be looked up as a
    // final and fail. No result here begins with an initial, so "wo" becomes "uo" and is encoded
    // as a final alone.
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"yi", "i"},     {"ya", "ia"},     {"ye", "ie"},     {"yao", "iao"},  {"you", "iou"},   {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"}, {"wu", "u"},     {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"},   {"wei", "uei"},   {"wan", "uan"},  {"wen", "uen"},   {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},     {"yue", "ve"},    {"yuan", "van"}, {"yun", "vn"},
    };
    const auto found = table.find(base);
    return std::string(found != table.end() ? found->second : base);
}

// The apical vowel: "i" after z, c, s is "ii"; after zh, ch, sh, r "iii".
std::string sibilantIFix(std::string_view initial, std::string final) {
    if (final != "i") return final;
    if (initial == "z" || initial == "c" || initial == "s") return "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") return "iii";
    return final;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& MandarinBopomofoMap::initialMap() {
    static const std::vector<std::pair<std::string, std::string>> map = {
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

// Compound finals such as "ong" or "uang" have one Chinese character as their symbol, which keeps
// every final a single symbol. The character is only a label here; its own reading plays no part.
const std::vector<std::pair<std::string, std::string>>& MandarinBopomofoMap::finalMap() {
    static const std::vector<std::pair<std::string, std::string>> map = {
        {"a", "ㄚ"},     {"o", "ㄛ"},    {"e", "ㄜ"},     {"ie", "ㄝ"},   {"ai", "ㄞ"},    {"ei", "ㄟ"},
        {"ao", "ㄠ"},    {"ou", "ㄡ"},   {"an", "ㄢ"},    {"en", "ㄣ"},   {"ang", "ㄤ"},   {"eng", "ㄥ"},
        {"er", "ㄦ"},    {"i", "ㄧ"},    {"u", "ㄨ"},     {"v", "ㄩ"},    {"ii", "ㄭ"},    {"iii", "十"},
        {"ve", "月"},    {"ia", "压"},   {"ian", "言"},   {"iang", "阳"}, {"iao", "要"},   {"in", "阴"},
        {"ing", "应"},   {"iong", "用"}, {"iou", "又"},   {"ong", "中"},  {"ua", "穵"},    {"uai", "外"},
        {"uan", "万"},   {"uang", "王"}, {"uei", "为"},   {"uen", "文"},  {"ueng", "瓮"},  {"uo", "我"},
        {"van", "元"},   {"vn", "云"},
    };
    return map;
}

const MandarinBopomofoMap::CharacterSet& MandarinBopomofoMap::allowedPunctuation() {
    static const CharacterSet set = {";", ":", ",", ".", "!",      "?",      "/",      "\u2014",
                                     "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
    return set;
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view base, int tone, bool erhua) {
    if (base.empty()) return std::nullopt;
    const std::string spelled = normalizePinyinForLookup(base);
    std::string initial, final = spelled;
    for (std::string_view candidate : initials) {
        // The first hit wins, hence the order of the list: with "z" ahead of "zh", "zhong" would
        // split into "z" and "hong", and no final is spelled "hong".
        if (spelled.compare(0, candidate.size(), candidate) == 0) {
            initial = std::string(candidate);
            final = spelled.substr(candidate.size());
            break;
        }
    }
    // So "zhi" in tone 1 gives "ㄓ十1", while "li" keeps the plain "i" and gives "ㄌㄧ1".
    final = sibilantIFix(initial, std::move(final));
    // After j, q and x a written u stands for ü, spelled v in the table: "juan" becomes j + "van".
    // This must come before the "un" case below, or "xun" would end up as "uen" instead of "vn".
    if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() && final[0] == 'u') final[0] = 'v';

    std::string out;
    // Pinyin shortens these three finals after an initial, but the table holds the full forms:
    // "gui" is looked up as "uei", "lun" as "uen" and "liu" as "iou".
    if (!initial.empty()) {
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        // Every entry of `initials` needs a row in initialMap; without one, all syllables starting
        // with it would yield nothing.
        const auto symbol = initialSymbols().find(initial);
        if (symbol == initialSymbols().end()) return std::nullopt;
        out = symbol->second;
    }
    // A base that is just an initial, such as "n", skips this and is encoded as the initial's
    // symbol and the tone.
    if (!final.empty()) {
        const auto symbol = finalSymbols().find(final);
        if (symbol == finalSymbols().end()) return std::nullopt;
        out += symbol->second;
    }
    // Placed between final and tone digit: "hua" in tone 1 with erhua gives "ㄏ穵ㄦ1". at() throws if
    // finalMap ever loses its "er" row.
    if (erhua) out += finalSymbols().at("er");
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace brookvoice
