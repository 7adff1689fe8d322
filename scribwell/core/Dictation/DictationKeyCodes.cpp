/*
 * Translates between X key symbols and the stored key codes. Names in `rows` are resolved once
 * into symbols(), and all three lookups draw on that table. fromKeysym accepts every resolved
 * symbol, while keysymName and keysym answer only with a key's own one. So several symbols can
 * lead to one code, but a code leads back to a single symbol.
 */
#include "scribwell/core/Dictation/DictationKeyCodes.h"

#include <map>
#include <vector>

#include "platform/input/KeySymbols.h"

namespace scribwell::DictationKeyCodes {

namespace {

// A key by its X key symbol name. `own` marks the name the key is shown and
// grabbed by; the others are further symbols the same key reports.
struct Row {
    const char* name;
    int64_t code;
    bool own;
};

// Each code has exactly one row marked own, and the reverse lookups return that row. Fn's code 63
// has no row, so they find nothing for it.
const Row rows[] = {
    {"a", 0, true}, {"s", 1, true}, {"d", 2, true}, {"f", 3, true}, {"h", 4, true}, {"g", 5, true},
    {"z", 6, true}, {"x", 7, true}, {"c", 8, true}, {"v", 9, true}, {"section", 10, true},
    {"b", 11, true}, {"q", 12, true}, {"w", 13, true}, {"e", 14, true}, {"r", 15, true}, {"y", 16, true},
    {"t", 17, true}, {"1", 18, true}, {"2", 19, true}, {"3", 20, true}, {"4", 21, true}, {"6", 22, true},
    {"5", 23, true}, {"equal", 24, true}, {"9", 25, true}, {"7", 26, true}, {"minus", 27, true},
    {"8", 28, true}, {"0", 29, true}, {"bracketright", 30, true}, {"o", 31, true}, {"u", 32, true},
    {"bracketleft", 33, true}, {"i", 34, true}, {"p", 35, true}, {"Return", 36, true},
    {"l", 37, true}, {"j", 38, true}, {"apostrophe", 39, true}, {"k", 40, true},
    {"semicolon", 41, true}, {"backslash", 42, true}, {"comma", 43, true},
    {"slash", 44, true}, {"n", 45, true}, {"m", 46, true}, {"period", 47, true}, {"Tab", 48, true},
    {"space", 49, true}, {"grave", 50, true}, {"BackSpace", 51, true}, {"Escape", 53, true},
    {"Super_R", 54, true}, {"Super_L", 55, true}, {"Shift_L", 56, true},
    {"Caps_Lock", 57, true}, {"Alt_L", 58, true}, {"Control_L", 59, true},
    {"Shift_R", 60, true}, {"Alt_R", 61, true}, {"Control_R", 62, true},
    {"F17", 64, true}, {"F18", 79, true}, {"F19", 80, true}, {"F20", 90, true}, {"F5", 96, true},
    {"F6", 97, true}, {"F7", 98, true}, {"F3", 99, true}, {"F8", 100, true}, {"F9", 101, true},
    {"F11", 103, true}, {"F13", 105, true}, {"F16", 106, true}, {"F14", 107, true}, {"F10", 109, true},
    {"F12", 111, true}, {"F15", 113, true}, {"Help", 114, true}, {"Home", 115, true},
    {"Prior", 116, true}, {"Delete", 117, true}, {"F4", 118, true}, {"End", 119, true},
    {"F2", 120, true}, {"Next", 121, true}, {"F1", 122, true}, {"Left", 123, true},
    {"Right", 124, true}, {"Down", 125, true}, {"Up", 126, true},
    // Other names the same keys go by.
    {"Meta_R", 54, false}, {"Meta_L", 55, false}, {"ISO_Level3_Shift", 61, false},
    {"Mode_switch", 61, false},
};

struct Symbol {
    unsigned long keysym;
    int64_t code;
    const char* name;  // null for a further symbol of a key
};

// Resolves the names on the first call and keeps the result for the life of the program. A name
// the platform doesn't resolve is left out, and its key can't be found through it.
const std::vector<Symbol>& symbols() {
    static const std::vector<Symbol> table = [] {
        std::vector<Symbol> t;
        for (const auto& r : rows)
            if (auto keysym = platform::keySymbolNamed(r.name)) t.push_back({*keysym, r.code, r.own ? r.name : nullptr});
        return t;
    }();
    return table;
}

}  // namespace

std::optional<int64_t> fromKeysym(unsigned long keysym) {
    static const std::map<unsigned long, int64_t> table = [] {
        std::map<unsigned long, int64_t> t;
        // emplace keeps the first entry, so if two names resolve to one symbol the earlier row
        // wins; own rows come before the further names.
        for (const auto& s : symbols()) t.emplace(s.keysym, s.code);
        // A shifted letter is the same key.
        for (char c = 'a'; c <= 'z'; ++c) {
            // The letter's code is copied to its capital: "a" has code 0, so the symbol of "A"
            // gives 0 as well.
            const auto lower = platform::keySymbolNamed(std::string(1, c));
            const auto upper = platform::keySymbolNamed(std::string(1, static_cast<char>(c - 'a' + 'A')));
            if (lower && upper && t.contains(*lower)) t.emplace(*upper, t.at(*lower));
        }
        return t;
    }();
    auto it = table.find(keysym);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> keysymName(int64_t code) {
    // Rows with a null name are passed over, so code 61 gives "Alt_R" and not "Mode_switch".
    for (const auto& s : symbols())
        if (s.code == code && s.name) return std::string(s.name);
    return std::nullopt;
}

// Matches the same row as keysymName, so the symbol and the name belong together.
std::optional<unsigned long> keysym(int64_t code) {
    for (const auto& s : symbols())
        if (s.code == code && s.name) return s.keysym;
    return std::nullopt;
}

}  // namespace scribwell::DictationKeyCodes
