#include <gtest/gtest.h>

#include "Brookvoice/Foundation/ASRConstants.h"
#include "Brookvoice/Foundation/Language.h"
#include "Brookvoice/Foundation/StringUtils.h"

using namespace brookvoice;

TEST(ASRConstants, EncoderFramesAndMinimumSamples) {
    struct Case { std::int64_t samples; int frames; };
    for (auto c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{240000, 188}})
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(48000), 14400);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, 1280);
    EXPECT_EQ(ASRConstants::sentencePieceWordBoundary, "\u2581");
}

TEST(Language, CodesAndScripts) {
    EXPECT_EQ(languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(languageFromRawValue("ru"), Language::russian);
    EXPECT_EQ(script(Language::russian), Script::cyrillic);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    for (const char* bad : {"EN", "en-US", "", "english", "Russian"}) EXPECT_FALSE(languageFromRawValue(bad)) << bad;
    ASSERT_EQ(allLanguages().size(), 28u);
    for (auto language : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(rawValue(allLanguages().front()), "en");
    EXPECT_EQ(rawValue(allLanguages().back()), "el");
}

TEST(StringUtils, LevenshteinDistance) {
    struct Case { const char* a; const char* b; std::size_t distance; };
    const Case cases[] = {
        {"kitten", "sitting", 3}, {"", "abc", 3}, {"abc", "", 3}, {"same", "same", 0}, {"ab", "ba", 2},
        {"cafe\u0301", "cafe", 1},      // e + combining accent is one character
        {"cafe\u0301", "caf\u00e9", 0},  // canonically equivalent characters are equal
        {"привет", "привед", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.a), std::string_view(c.b)), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1u);
}
