/*
 * Turns a push-to-talk key into its stored text and its title, and parses the stored text back. A
 * key takes one of two shapes: `lone` holds a row of loneModifiers() and the modifier set stays
 * empty, or `lone` is absent and keyCode goes with a modifier set. rawValue and title walk the
 * same Modifiers table but take different columns, and fromRawValue reads what rawValue writes.
 * Text it refuses ends up as the standard key in configured. The tables are local statics, built
 * on first use.
 */
#include "scribwell/core/Dictation/DictationKey.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

const std::vector<DictationKey::Modifiers::Named>& DictationKey::Modifiers::named() {
    static const std::vector<Named> table{
        {control, "control", "Ctrl"}, {option, "option", "Alt"}, {shift, "shift", "Shift"}, {command, "command", "Super"}};
    return table;
}

// The stored names keep the key codes' own words (command, option); the
// titles use the names printed on a PC keyboard.
const std::vector<DictationKey::LoneModifier>& DictationKey::loneModifiers() {
    // The third column is the side-specific flag bit that tells whether this key is down. It
    // repeats DictationKeyTracker::modifierBits, so a bit changed here must change there too.
    static const std::vector<LoneModifier> table{
        {"fn", 63, 0x800000, "Fn", "Fn"},
        {"right_command", 54, 0x10, "Right Super", "Правый Super"},
        {"right_option", 61, 0x40, "Right Alt", "Правый Alt"},
        {"right_control", 62, 0x2000, "Right Ctrl", "Правый Ctrl"},
        {"right_shift", 60, 0x4, "Right Shift", "Правый Shift"},
        {"left_command", 55, 0x8, "Left Super", "Левый Super"},
        {"left_option", 58, 0x20, "Left Alt", "Левый Alt"},
        {"left_control", 59, 0x1, "Left Ctrl", "Левый Ctrl"},
        {"left_shift", 56, 0x2, "Left Shift", "Левый Shift"},
    };
    return table;
}

// Control and option with key code 49 give "control+option+key:49"; the order comes from the
// table, so equal keys have equal text.
std::string DictationKey::rawValue() const {
    if (lone) return lone->name;
    std::string out;
    for (const auto& m : Modifiers::named())
        if (modifiers.contains(m.bit)) out += std::string(m.name) + "+";
    return out + "key:" + std::to_string(keyCode);
}

std::optional<DictationKey> DictationKey::fromRawValue(const std::string& raw) {
    for (const auto& row : loneModifiers())
        if (raw == row.name) return DictationKey{row.code, {}, row};
    // Empty pieces are dropped, so "shift++key:96" reads like "shift+key:96".
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= raw.size()) {
        size_t plus = raw.find('+', start);
        if (plus == std::string::npos) plus = raw.size();
        if (plus > start) pieces.push_back(raw.substr(start, plus - start));
        start = plus + 1;
    }
    if (pieces.empty()) return std::nullopt;
    // The key must come last: "key:49+shift" is refused because its last piece is "shift".
    const std::string& last = pieces.back();
    if (last.rfind("key:", 0) != 0) return std::nullopt;
    const std::string digits = last.substr(4);
    if (digits.empty()) return std::nullopt;
    int code = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + (c - '0');
        // Checked after each digit, so code is at most 127 before the next multiplication and a
        // long run of digits can't overflow the int.
        if (code > 127) return std::nullopt;
    }
    // Lone modifiers are stored by name, so "key:54" is refused rather than read as an ordinary
    // key.
    for (const auto& row : loneModifiers())
        if (row.code == code) return std::nullopt;
    Modifiers mods;
    // Modifiers may come in any order and repeat, since their bits are OR-ed:
    // "option+control+key:49" parses, and rawValue writes it back with control first.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        bool known = false;
        for (const auto& m : Modifiers::named())
            if (pieces[i] == m.name) {
                mods.rawValue |= m.bit;
                known = true;
            }
        if (!known) return std::nullopt;
    }
    return DictationKey{code, mods, std::nullopt};
}

// DictationKeyCapture also reads this table: a key listed here can be chosen without a modifier.
const std::map<int64_t, int>& DictationKey::functionKeys() {
    static const std::map<int64_t, int> table{{122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},
                                              {97, 6},   {98, 7},   {100, 8},  {101, 9},  {109, 10},
                                              {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15},
                                              {106, 16}, {64, 17},  {79, 18},  {80, 19},  {90, 20}};
    return table;
}

const std::map<int64_t, std::string>& DictationKey::typingKeys() {
    static const std::map<int64_t, std::string> table{
        {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
        {8, "C"},  {9, "V"},  {10, "§"}, {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"},
        {16, "Y"}, {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"},
        {24, "="}, {25, "9"}, {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"},
        {32, "U"}, {33, "["}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"},
        {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"}, {47, "."}, {50, "`"}};
    return table;
}

namespace {

// Fixed names come first, then F-keys, then typing keys. A code found nowhere still gets a name:
// 52 becomes "Key 52" in English.
std::string nameOf(int64_t code) {
    switch (code) {
        case 36: return "Enter";
        case 48: return "Tab";
        case 49: return localised("Space", "Пробел");
        case 51: return "Backspace";
        case 53: return "Esc";
        case 114: return "Help";
        case 115: return "Home";
        case 116: return "Page Up";
        case 117: return "Delete";
        case 119: return "End";
        case 121: return "Page Down";
        case 123: return "←";
        case 124: return "→";
        case 125: return "↓";
        case 126: return "↑";
        default: break;
    }
    if (auto f = DictationKey::functionKeys().find(code); f != DictationKey::functionKeys().end())
        return "F" + std::to_string(f->second);
    if (auto t = DictationKey::typingKeys().find(code); t != DictationKey::typingKeys().end()) return t->second;
    return localised("Key ", "Клавиша ") + std::to_string(code);
}

}  // namespace

// Key code 49 with control and option reads "Ctrl+Alt+Space" in English.
std::string DictationKey::title() const {
    if (lone) return localised(lone->english, lone->russian);
    std::string out;
    for (const auto& m : Modifiers::named())
        if (modifiers.contains(m.bit)) out += std::string(m.label) + "+";
    return out + nameOf(keyCode);
}

const DictationKey& DictationKey::rightCommand() {
    // The optional is dereferenced unchecked, so this name must stay in loneModifiers().
    static const DictationKey key = *fromRawValue("right_command");
    return key;
}

const DictationKey& DictationKey::standard() { return rightCommand(); }

const DictationKey& DictationKey::fn() {
    static const DictationKey key = *fromRawValue("fn");
    return key;
}

DictationKey DictationKey::configured(const std::string& raw) { return fromRawValue(raw).value_or(standard()); }

}  // namespace scribwell
