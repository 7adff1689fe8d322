/*
 * Pins down which languages a chosen primary language leads to and what order the language menu
 * has, which it checks with the same compareNames that the last test covers by itself.
 */
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Sessions/TextTools.h"

#include <gtest/gtest.h>

#include <set>

using scribwell::MeetingLanguages;
using Codes = std::vector<std::string>;

TEST(MeetingLanguages, ExpectedPutsTheChosenLanguageBeforeEnglish) {
    // Case and surrounding white space don't count: " RU " gives ru, then en. English isn't listed
    // twice, and "ja" yields an empty list, just as "auto", blank and no choice do.
    const std::pair<std::optional<std::string>, Codes> cases[] = {
        {" RU ", {"ru", "en"}}, {"EN", {"en"}}, {"de\n", {"de", "en"}}, {"auto", {}}, {"ja", {}}, {"", {}}, {std::nullopt, {}},
    };
    for (const auto& [primary, expected] : cases) EXPECT_EQ(MeetingLanguages::expected(primary), expected) << primary.value_or("none");
}

TEST(MeetingLanguages, TheMenuStartsWithThePinnedLanguagesThenTheRestByName) {
    const auto& menu = MeetingLanguages::menu();
    ASSERT_EQ(menu.size(), 28u);
    Codes firstFive;
    for (size_t i = 0; i < 5; ++i) firstFive.push_back(menu[i].name);
    EXPECT_EQ(firstFive, (Codes{"English", "Русский", "Deutsch", "Français", "Español"}));
    // A set drops repeats, so 28 codes from 28 entries means no code is listed twice.
    std::set<std::string> codes;
    for (const auto& choice : menu) codes.insert(choice.code);
    EXPECT_EQ(codes.size(), 28u);
    // The rest in the current locale's order of names (case ignored, digits by value).
    for (size_t i = 6; i < menu.size(); ++i)
        EXPECT_LE(scribwell::text::compareNames(menu[i - 1].name, menu[i].name), 0) << menu[i - 1].name << " / " << menu[i].name;
}

TEST(NameOrder, IgnoresCaseAndComparesDigitRunsByValue) {
    using scribwell::text::compareNames;
    // Character by character "1" sorts before "2", which would put week 10 first.
    EXPECT_LT(compareNames("Week 2", "week 10"), 0);
    EXPECT_LT(compareNames("alpha", "Beta"), 0);
    EXPECT_EQ(compareNames("Acme", "acme"), 0);
    EXPECT_NE(compareNames("resume", "résumé"), 0);
}
