#include "Brookvoice/Foundation/TokenLanguageFilter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace brookvoice;

TEST(TokenLanguageFilter, ScriptTest) {
    struct Case { const char* text; bool latin, cyrillic, greek; };
    const Case cases[] = {
        {"", true, true, true},
        {"hello", true, false, false},
        {"12, 3.5!", true, true, true},
        {"\u00e9t\u00e9", true, false, false},
        {"\u043f\u0440\u0438\u0432\u0435\u0442", false, true, false},
        {"\u03ba\u03b1\u03bb\u03b7", false, false, true},
        {"\u1f00", false, false, true},
        {"h\u0435llo", false, false, false},  // Latin with a Cyrillic letter
        {"a\tb", false, false, false},        // control characters pass for none
        {"\x7f", true, true, true},
        {"\xff", false, false, false},        // malformed UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilter, PicksTheBestCandidateInTheScript) {
    const std::unordered_map<int, std::string> vocabulary = {
        {1, "\u2581hello"}, {2, "\u2581\u043f\u0440\u0438"}, {3, "\u2581"}, {4, "42"}, {5, "h\u0435"}, {6, "\u2581da"}};
    auto pick = [&](std::vector<int> ids, std::vector<float> logits, Script s) {
        return TokenLanguageFilter::filterTopK(ids, logits, vocabulary, s);
    };
    EXPECT_EQ(pick({1, 2}, {3, 2}, Script::cyrillic)->tokenId, 2);
    EXPECT_EQ(pick({1, 2}, {3, 2}, Script::latin)->tokenId, 1);
    EXPECT_EQ(pick({3, 1}, {1, 5}, Script::greek)->tokenId, 3);  // a bare word-start mark fits every script
    EXPECT_EQ(pick({4}, {0}, Script::greek)->tokenId, 4);
    EXPECT_FALSE(pick({5}, {1}, Script::latin));
    EXPECT_FALSE(pick({5}, {1}, Script::cyrillic));
    EXPECT_EQ(pick({99, 1}, {10, 1}, Script::latin)->tokenId, 1);  // unknown ids are never chosen
    EXPECT_EQ(pick({1, 6}, {2, 2}, Script::latin)->tokenId, 1);   // ties keep the first
    EXPECT_FALSE(pick({}, {}, Script::latin));

    auto tie = pick({1, 6}, {2, 2}, Script::latin);
    EXPECT_FLOAT_EQ(tie->probability, 0.5f);
    EXPECT_FLOAT_EQ(pick({1}, {-3}, Script::latin)->probability, 1.0f);
    // Lists are cut to the shorter one: the third logit is ignored.
    EXPECT_FLOAT_EQ(pick({1, 6}, {2, 2, 100}, Script::latin)->probability, 0.5f);
    // The softmax runs over all candidates, not only the admissible ones.
    EXPECT_NEAR(pick({2, 1}, {1, 1 + std::log(3.0f)}, Script::cyrillic)->probability, 0.25f, 1e-6);
    auto infinite = pick({1, 6}, {INFINITY, 1}, Script::latin);
    EXPECT_EQ(infinite->tokenId, 1);
    EXPECT_EQ(infinite->probability, 0.0f);
    EXPECT_EQ(pick({1, 6}, {NAN, 1}, Script::latin)->probability, 0.0f);
}
