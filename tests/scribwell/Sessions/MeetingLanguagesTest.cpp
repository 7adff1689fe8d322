#include "scribwell/Sessions/MeetingLanguages.h"

#include <gtest/gtest.h>

#include <set>

using scribwell::MeetingLanguages;
using Codes = std::vector<std::string>;

TEST(MeetingLanguages, ExpectedPutsTheChosenLanguageBeforeEnglish) {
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
    std::set<std::string> codes;
    for (const auto& choice : menu) codes.insert(choice.code);
    EXPECT_EQ(codes.size(), 28u);
    // Latin names sort before Greek and Cyrillic ones in the root order; Čeština sorts with C.
    EXPECT_EQ(menu[5].name, "Bosanski");
    EXPECT_EQ(menu[6].name, "Čeština");
}
