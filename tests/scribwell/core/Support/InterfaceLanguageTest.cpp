/*
 * Checks how the interface language is chosen and how a text then picks its translation. The
 * setting decides if it is valid, otherwise the system's preferred languages do. The chosen value
 * is stored at launch, and a scope can override it for a block and for the tasks started there.
 */
#include "scribwell/core/Support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Tasks.h"

using scribwell::InterfaceLanguage;
namespace il = scribwell::interface_language;

// Values must match exactly: "RU" and " ru" are unknown, so they warn and the preferred languages
// decide. An unset or empty value acts like "auto", without a warning. The language part counts,
// not the region: "en-RU" is English. With no preferred language the result is English.
TEST(InterfaceLanguage, ChoosesFromTheSettingAndThePreferredLanguages) {
    struct Case {
        std::optional<std::string> configured;
        std::vector<std::string> preferred;
        InterfaceLanguage expected;
        bool warns;
    } cases[] = {
        {"auto", {"ru-RU", "en-US"}, InterfaceLanguage::russian, false},
        {"auto", {"en-US", "ru-RU"}, InterfaceLanguage::english, false},
        {"ru", {"en-US"}, InterfaceLanguage::russian, false},
        {"en", {"ru"}, InterfaceLanguage::english, false},
        {"RU", {"ru_RU"}, InterfaceLanguage::russian, true},
        {" ru", {"en"}, InterfaceLanguage::english, true},
        {"de", {}, InterfaceLanguage::english, true},
        {std::nullopt, {"ru"}, InterfaceLanguage::russian, false},
        {"", {"en-RU"}, InterfaceLanguage::english, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(il::choose(c.configured, c.preferred), c.expected) << c.configured.value_or("(none)");
        std::string err = testing::internal::GetCapturedStderr();
        // A case that warns must have a configured value, because the message quotes it.
        if (c.warns)
            EXPECT_EQ(err, "warning: unknown interface_language \"" + *c.configured + "\" \u2014 using the system's language instead\n");
        else
            EXPECT_EQ(err, "");
    }
    EXPECT_EQ(il::configuredValues(), (std::vector<std::string>{"auto", "en", "ru"}));
    EXPECT_EQ(il::fromRawValue("Ru"), std::nullopt);
}

TEST(InterfaceLanguage, LocalisedFollowsTheLaunchValueAndTheTaskScope) {
    EXPECT_STREQ(scribwell::localised("Open", "Открыть"), "Open");
    {
        il::Scope scope(InterfaceLanguage::russian);
        EXPECT_STREQ(scribwell::localised("Open", "Открыть"), "Открыть");
        // The task sees the scope of the code that started it.
        EXPECT_EQ(platform::runAsync([] { return scribwell::localised(std::string("a"), std::string("б")); }).get(), "б");
    }
    // The scope has ended, so the launch value decides again.
    il::storeLaunchValue(InterfaceLanguage::russian);
    EXPECT_EQ(scribwell::localised(std::string("Open"), std::string("Открыть")), "Открыть");
    // Put back for later tests in the same process, which expect English.
    il::storeLaunchValue(InterfaceLanguage::english);
}
