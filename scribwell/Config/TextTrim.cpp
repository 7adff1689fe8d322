#include "scribwell/Config/TextTrim.h"

#include <unistd.h>

#include <cstdint>

namespace scribwell::config_text {
namespace {

bool isSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the UTF-8 sequence starting at `i`; its length goes to `len`. An
// invalid byte decodes as itself, one byte long, which is never white space.
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = n;
    return c;
}

}  // namespace

std::string trimmed(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len;
        if (!isSpace(decodeAt(s, begin, len))) break;
        begin += len;
    }
    size_t end = begin;
    size_t pos = begin;
    while (pos < s.size()) {
        size_t len;
        char32_t c = decodeAt(s, pos, len);
        pos += len;
        if (!isSpace(c)) end = pos;
    }
    return std::string(s.substr(begin, end - begin));
}

void warn(const std::string& line) {
    std::string text = line + "\n";
    // One write, so that concurrent warnings never interleave within a line.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace scribwell::config_text
