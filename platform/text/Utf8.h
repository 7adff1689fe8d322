#pragma once
// The one UTF-8 encoder and decoder of the program and its speech package.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends `codePoint` to `out` as UTF-8. What is no character (a surrogate
// half, a value past U+10FFFF) is written as U+FFFD, so the text stays
// valid UTF-8 whatever it was given.
void appendUtf8(std::string& out, char32_t codePoint);

// One character read from UTF-8 bytes.
struct Utf8Character {
    // The character, or U+FFFD where the bytes are no UTF-8.
    char32_t codePoint = 0xFFFD;
    // The bytes read: the character's, or the ill-formed ones that one U+FFFD
    // stands for (at least one). An ill-formed start is read as far as it
    // could still have become a character (no overlong form, surrogate or
    // value past U+10FFFF), so the bytes of a well-formed character that
    // follows are never taken with it.
    size_t length = 1;
    bool wellFormed = false;
    // Ill-formed only because the bytes end before the character does: text
    // that arrives in pieces keeps them for the next piece.
    bool cutOff = false;
};

// The character that starts at byte `at` of `bytes` (`at` < its size).
Utf8Character readUtf8(std::string_view bytes, size_t at = 0);

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// The bytes as UTF-8 text: each ill-formed sequence becomes one U+FFFD, as
// readUtf8 reads it; well-formed text comes back unchanged.
std::string repairedUtf8(std::string_view bytes);

// Calls `each(codePoint)` for every character of the bytes, in order, with
// U+FFFD for each ill-formed sequence.
template <class Each>
void forEachCodePoint(std::string_view bytes, Each&& each) {
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            each(static_cast<char32_t>(b));
            ++i;
            continue;
        }
        const Utf8Character c = readUtf8(bytes, i);
        each(c.codePoint);
        i += c.length;
    }
}

}  // namespace platform
