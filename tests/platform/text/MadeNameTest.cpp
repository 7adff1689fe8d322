// A name the program makes from a title fits the file system with room for
// what the program adds, and is cut only where a reader sees a character end.
#include "platform/text/MadeName.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "platform/text/Utf8.h"

using platform::MadeName;

namespace {

std::string repeated(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Whether `cut` ends where a character of `whole` ends.
bool endsOnACharacter(const std::string& whole, const std::string& cut) {
    const auto text = icu::UnicodeString::fromUTF8(whole);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    clusters->setText(text);
    const int32_t units = icu::UnicodeString::fromUTF8(cut).length();
    return clusters->isBoundary(units);
}

}  // namespace

TEST(MadeName, LongTitlesFitWithRoomForSuffixesAndEndOnACharacter) {
    // 99 Hindi letters, signs and blanks (265 bytes).
    const std::string hindi = repeated("\u0938\u093E\u092A\u094D\u0924\u093E\u0939\u093F\u0915 ", 8) + repeated("\u0915 ", 8) +
                              "\u092C\u0948\u0920";
    ASSERT_EQ(hindi.size(), 265u);
    struct Case {
        const char* what;
        std::string title;
        size_t atLeast;  // bytes the name keeps
    } cases[] = {
        {"Hindi", hindi, 200},
        {"emoji", repeated("\U0001F600", 60), 236},
        {"emoji with skin tones and families", repeated("\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467", 20), 180},
        {"a letter with 1,000 combining marks", "a" + repeated("\u0301", 1000), 0},
        {"a word, then a letter with 1,000 marks", "Plan a" + repeated("\u0301", 1000), 4},
        {"tag characters", repeated("\U000E0061", 66), 0},
        {"Cyrillic", repeated("Планёрка ", 40), 220},
    };
    for (const auto& c : cases) {
        const std::string name = MadeName::part(c.title, MadeName::room);
        EXPECT_LE(name.size() + MadeName::suffixRoom, MadeName::limit) << c.what;
        EXPECT_GE(name.size(), c.atLeast) << c.what;
        EXPECT_TRUE(platform::isUtf8(name)) << c.what;
        EXPECT_TRUE(endsOnACharacter(MadeName::part(c.title, 100000), name)) << c.what;
        EXPECT_EQ(name.find("\U000E0061"), std::string::npos) << c.what;
    }
    EXPECT_EQ(MadeName::part("a" + repeated("\u0301", 1000), 100000), "a" + repeated("\u0301", 1000));  // whole where it fits
}

TEST(MadeName, ANameShowsOneLineWithoutWhatHidesText) {
    struct Case {
        std::string title, name;
    } cases[] = {
        {" Weekly \t sync\r\nQ3/Q4 \u2028 plan ", "Weekly sync Q3 Q4 plan"},
        {"\u2066Plan\u2069\u200B \U000E0063\U000E0061\u2060\u061C\u3164review\uFEFF", "Plan review"},
        {"\u0628\u0647\u200C\u0631\u0648\u0632", "\u0628\u0647\u200C\u0631\u0648\u0632"},  // the non-joiner stays
        {"x\x1B]0;title\x07y\xFF", "xy\uFFFD"},
        {" / \u00A0 ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MadeName::part(c.title, MadeName::room), c.name) << c.title;

    // Separators of other systems, and characters and a count a caller sets.
    MadeName::Options options;
    options.separators = U":?";
    options.separatorAs = U'-';
    options.characters = 5;
    EXPECT_EQ(MadeName::part("Q1: plans?", MadeName::room, options), "Q1- p");
    // A cut that falls just after a blank leaves none at the end.
    EXPECT_EQ(MadeName::part("abc def", 4), "abc");
    EXPECT_EQ(MadeName::cut("e\u0301e\u0301", 4), "e\u0301");
}
