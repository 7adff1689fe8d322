#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodedCase {
    char32_t codePoint;
    std::string bytes;
};

TEST(Utf8, EachLengthAtItsEdgesAndWhatIsNoCharacterAsReplacement) {
    const std::string replacement = "\xEF\xBF\xBD";
    const EncodedCase cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x0416, "\xD0\x96"},            // Ж
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},   // 😀
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, replacement},           // surrogate halves
        {0xDFFF, replacement},
        {0x110000, replacement},         // past the last character
        {0xFFFFFFFF, replacement},
    };
    for (const auto& c : cases) {
        std::string out = "a";
        platform::appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<unsigned long>(c.codePoint);
    }
}

}  // namespace
