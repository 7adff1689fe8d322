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

// Reading: each well-formed character whole; an ill-formed start as far as
// it could still have become a character, as one U+FFFD, so the character
// after it is read on its own.
TEST(Utf8, ReadsEachCharacterAndRepairsWhatIsNoUtf8) {
    struct Case {
        std::string bytes, repaired;
    } cases[] = {
        {"Ж😀 x\u0928\u094D", "Ж😀 x\u0928\u094D"},
        {"a\xFF" "b", "a\uFFFD" "b"},                  // a byte no character starts with
        {"\xC0\xAF", "\uFFFD\uFFFD"},                   // an overlong "/"
        {"\xE2\x82x", "\uFFFDx"},                       // a start broken off by "x"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},         // a surrogate half
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD"},                     // cut off at the end
        {"\xC3\xC3\xA9", "\uFFFD\u00E9"},               // the byte that broke a start begins the next
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::repairedUtf8(c.bytes), c.repaired) << c.bytes;
        EXPECT_EQ(platform::isUtf8(c.bytes), c.bytes == c.repaired) << c.bytes;
        std::u32string read;
        platform::forEachCodePoint(c.bytes, [&](char32_t cp) { read += cp; });
        std::string encoded;
        for (char32_t cp : read) platform::appendUtf8(encoded, cp);
        EXPECT_EQ(encoded, c.repaired) << c.bytes;
    }
    const auto cut = platform::readUtf8("ab\xF0\x9F\x98", 2);
    EXPECT_TRUE(cut.cutOff);
    EXPECT_EQ(cut.length, 3u);
    const auto broken = platform::readUtf8("\xF0\x9F" "x", 0);
    EXPECT_FALSE(broken.cutOff);
    EXPECT_EQ(broken.length, 2u);
    const auto emoji = platform::readUtf8("x😀", 1);
    EXPECT_TRUE(emoji.wellFormed);
    EXPECT_EQ(emoji.codePoint, U'\U0001F600');
    EXPECT_EQ(emoji.length, 4u);
}

}  // namespace
