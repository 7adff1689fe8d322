#include "scribwell/core/Dictation/DictationKeyCodes.h"

#include <map>

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

namespace scribwell::DictationKeyCodes {

namespace {

struct Row {
    unsigned long keysym;
    int64_t code;
    const char* name;
};

const Row rows[] = {
    {XK_a, 0, "a"}, {XK_s, 1, "s"}, {XK_d, 2, "d"}, {XK_f, 3, "f"}, {XK_h, 4, "h"}, {XK_g, 5, "g"},
    {XK_z, 6, "z"}, {XK_x, 7, "x"}, {XK_c, 8, "c"}, {XK_v, 9, "v"}, {XK_section, 10, "section"},
    {XK_b, 11, "b"}, {XK_q, 12, "q"}, {XK_w, 13, "w"}, {XK_e, 14, "e"}, {XK_r, 15, "r"}, {XK_y, 16, "y"},
    {XK_t, 17, "t"}, {XK_1, 18, "1"}, {XK_2, 19, "2"}, {XK_3, 20, "3"}, {XK_4, 21, "4"}, {XK_6, 22, "6"},
    {XK_5, 23, "5"}, {XK_equal, 24, "equal"}, {XK_9, 25, "9"}, {XK_7, 26, "7"}, {XK_minus, 27, "minus"},
    {XK_8, 28, "8"}, {XK_0, 29, "0"}, {XK_bracketright, 30, "bracketright"}, {XK_o, 31, "o"}, {XK_u, 32, "u"},
    {XK_bracketleft, 33, "bracketleft"}, {XK_i, 34, "i"}, {XK_p, 35, "p"}, {XK_Return, 36, "Return"},
    {XK_l, 37, "l"}, {XK_j, 38, "j"}, {XK_apostrophe, 39, "apostrophe"}, {XK_k, 40, "k"},
    {XK_semicolon, 41, "semicolon"}, {XK_backslash, 42, "backslash"}, {XK_comma, 43, "comma"},
    {XK_slash, 44, "slash"}, {XK_n, 45, "n"}, {XK_m, 46, "m"}, {XK_period, 47, "period"}, {XK_Tab, 48, "Tab"},
    {XK_space, 49, "space"}, {XK_grave, 50, "grave"}, {XK_BackSpace, 51, "BackSpace"}, {XK_Escape, 53, "Escape"},
    {XK_Super_R, 54, "Super_R"}, {XK_Super_L, 55, "Super_L"}, {XK_Shift_L, 56, "Shift_L"},
    {XK_Caps_Lock, 57, "Caps_Lock"}, {XK_Alt_L, 58, "Alt_L"}, {XK_Control_L, 59, "Control_L"},
    {XK_Shift_R, 60, "Shift_R"}, {XK_Alt_R, 61, "Alt_R"}, {XK_Control_R, 62, "Control_R"},
    {XK_F17, 64, "F17"}, {XK_F18, 79, "F18"}, {XK_F19, 80, "F19"}, {XK_F20, 90, "F20"}, {XK_F5, 96, "F5"},
    {XK_F6, 97, "F6"}, {XK_F7, 98, "F7"}, {XK_F3, 99, "F3"}, {XK_F8, 100, "F8"}, {XK_F9, 101, "F9"},
    {XK_F11, 103, "F11"}, {XK_F13, 105, "F13"}, {XK_F16, 106, "F16"}, {XK_F14, 107, "F14"}, {XK_F10, 109, "F10"},
    {XK_F12, 111, "F12"}, {XK_F15, 113, "F15"}, {XK_Help, 114, "Help"}, {XK_Home, 115, "Home"},
    {XK_Prior, 116, "Prior"}, {XK_Delete, 117, "Delete"}, {XK_F4, 118, "F4"}, {XK_End, 119, "End"},
    {XK_F2, 120, "F2"}, {XK_Next, 121, "Next"}, {XK_F1, 122, "F1"}, {XK_Left, 123, "Left"},
    {XK_Right, 124, "Right"}, {XK_Down, 125, "Down"}, {XK_Up, 126, "Up"},
    // Other names the same keys go by.
    {XK_Meta_R, 54, nullptr}, {XK_Meta_L, 55, nullptr}, {XK_ISO_Level3_Shift, 61, nullptr},
    {XK_Mode_switch, 61, nullptr},
};

}  // namespace

std::optional<int64_t> fromKeysym(unsigned long keysym) {
    static const std::map<unsigned long, int64_t> table = [] {
        std::map<unsigned long, int64_t> t;
        for (const auto& r : rows) t.emplace(r.keysym, r.code);
        for (unsigned long c = XK_A; c <= XK_Z; ++c) t.emplace(c, t.at(c + (XK_a - XK_A)));
        return t;
    }();
    auto it = table.find(keysym);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> keysymName(int64_t code) {
    for (const auto& r : rows)
        if (r.code == code && r.name) return std::string(r.name);
    return std::nullopt;
}

std::optional<unsigned long> keysym(int64_t code) {
    for (const auto& r : rows)
        if (r.code == code && r.name) return r.keysym;
    return std::nullopt;
}

}  // namespace scribwell::DictationKeyCodes
