/*
 * Encodes and decodes UTF-8 with one strict rule for what counts as a character. leadOf turns a
 * first byte into a length and a range for the second byte, and readUtf8 applies them to read one
 * character or one ill-formed run. isUtf8 and repairedUtf8 walk a text by the length readUtf8
 * reports, which is at least one, so their loops move on even over broken bytes.
 */
#include "platform/text/Utf8.h"

namespace platform {

void appendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so a surrogate goes out as the three bytes of U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, gives 0xE2, 0x82, 0xAC: its top four bits, then two groups of six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
// What a lead byte promises: the length of its character and the range its
// second byte must fall in (which rules out overlong forms, surrogates and
// values past U+10FFFF). Length 0 for a byte no character starts with.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead leadOf(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    // The narrower ranges of E0 and ED must be tested before the general E1 to EF case, which
    // would otherwise accept ED A0, the start of a surrogate.
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}
}  // namespace

Utf8Character readUtf8(std::string_view bytes, size_t at) {
    Utf8Character out;
    const size_t size = bytes.size();
    if (at >= size) return out;
    const auto b = static_cast<unsigned char>(bytes[at]);
    const Lead lead = leadOf(b);
    if (lead.length == 1) return {b, 1, true, false};
    if (lead.length == 0) return out;
    // Keeps only the payload bits of the lead byte: a length of 3 shifts 0xFF by 4, leaving the
    // mask 0x0F.
    char32_t c = b & (0xFF >> (lead.length + 1));
    size_t k = 1;
    for (; k < static_cast<size_t>(lead.length) && at + k < size; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
        if (next < low || next > high) break;
        c = (c << 6) | (next & 0x3F);
    }
    if (k == static_cast<size_t>(lead.length)) return {c, k, true, false};
    out.length = k;
    // True only when the input ran out: E2 82 at the end is cut off, while E2 82 41 stops at 41
    // with length 2 and leaves that byte for the next read.
    out.cutOff = at + k == size;
    return out;
}

bool isUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Character c = readUtf8(bytes, i);
        if (!c.wellFormed) return false;
        i += c.length;
    }
    return true;
}

std::string repairedUtf8(std::string_view bytes) {
    if (isUtf8(bytes)) return std::string(bytes);
    std::string out;
    // Each replacement takes three bytes, so a repaired text can outgrow its source.
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Character c = readUtf8(bytes, i);
        if (c.wellFormed)
            out.append(bytes.substr(i, c.length));
        else
            out += "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

}  // namespace platform
