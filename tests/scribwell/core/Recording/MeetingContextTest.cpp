#include <gtest/gtest.h>

#include "scribwell/core/Recording/MeetingContext.h"

using namespace scribwell;

TEST(MeetingContextTest, SanitizesFolderNameComponents) {
    struct Case {
        std::optional<std::string> input;
        size_t limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"Design/Review: Q3\tplan", 60, "Design Review Q3 plan"},
        {" / // ", 60, std::nullopt},
        {std::nullopt, 60, std::nullopt},
        {"a\\b\nc\rd", 60, "a b c d"},
        {std::string(60, 'x'), 60, std::string(60, 'x')},
        {std::string(59, 'x') + " yz", 60, std::string(59, 'x')},  // cut just after a blank, then trimmed
        {std::string(25, 'a'), 24, std::string(24, 'a')},
        // Accented letters (base plus combining mark) and emoji count once each.
        {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 2, "e\xCC\x81" "e\xCC\x81"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"a\xC2\xA0\xC2\xA0" "b", 60, "a b"},  // no-break spaces fold too
        // A calendar's title names no folder with a control character or an
        // escape sequence (that would retitle and clear a terminal showing it).
        {"Weekly \x1B]0;PWNED\x07\x1B[2J sync", 60, "Weekly sync"},
        {"evil\nname \x1B[31mred\xC2\x9B" "1m\x7F", 60, "evil name red"},
        {"a\vb\fc\xC2\x85" "d\x01", 60, "a b c d"},
        {"\x1B]0;nothing but a title for the terminal", 60, std::nullopt},
        // Nor with a character that reorders or hides what the name shows:
        // "evil<RLO>txt.exe" would read "evilexe.txt" in a file manager.
        {"evil\u202Etxt.exe", 60, "eviltxt.exe"},
        {"\u2066Plan\u2069\u200B \u200Dреview\u200E\u200F\uFEFF\u202A\u202B\u202C\u202D", 60, "Plan \u200Dреview"},
        // Nor with what shows nothing or carries a hidden text (tag characters);
        // a word's non-joiner stays.
        {"\U000E0063\U000E0061\U000E006C\U000E006C Sync\u2060\u061C\u3164 \u0628\u0647\u200C\u0631\u0648\u0632", 60,
         "Sync \u0628\u0647\u200C\u0631\u0648\u0632"},
        {"\u200B\u2067\uFEFF", 60, std::nullopt},
        // Ordinary text stays: Cyrillic, emoji with their variation selector, dashes.
        {"Планёрка \u2014 \u2764\uFE0F \U0001F389 \u2010Q3", 60, "Планёрка \u2014 \u2764\uFE0F \U0001F389 \u2010Q3"},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingContext::sanitize(c.input, c.limit), c.expected) << c.input.value_or("<none>");
}

// However long a title is in bytes, the folder's name fits the file system
// with the date before it and a number after it; the record keeps the whole
// title.
TEST(MeetingContextTest, FolderSuffixFitsANameWhateverTheTitleHolds) {
    auto repeated = [](std::string_view piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string titles[] = {
        repeated("\u0938\u093E\u092A\u094D\u0924\u093E\u0939\u093F\u0915 ", 6),  // 57 Hindi characters, 160 bytes
        repeated("\u0938\u093E\u092A\u094D\u0924\u093E\u0939\u093F\u0915 ", 8) + repeated("\u0915 ", 8) + "\u092C\u0948\u0920",
        repeated("\U0001F600", 60),
        "a" + repeated("\u0301", 1000),
        repeated("\U000E0061", 66),
        repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 60),
    };
    for (const auto& title : titles)
        for (const std::optional<std::string>& app : {std::optional<std::string>(), std::optional<std::string>(repeated("\u0416", 30))}) {
            CalendarMeeting meeting;
            meeting.title = title;
            const MeetingContext context(meeting, app, {});
            const auto suffix = context.folderSuffix();
            // "2026.03.04-0915 " before it, "-10000" after it.
            const size_t bytes = 16 + (suffix ? suffix->size() : 0) + 6;
            EXPECT_LE(bytes, platform::MadeName::limit) << title.size();
            if (suffix) {
                EXPECT_EQ(platform::MadeName::part(*suffix, platform::MadeName::limit), *suffix) << title.size();
            }
            EXPECT_EQ(context.metaFields()["calendar"]["title"], title.find("\U000E0061") == 0 ? std::string() : title);
        }
}

TEST(MeetingContextTest, FolderSuffixCombinesTitleAndApplication) {
    MeetingContext both;
    both.title = "Weekly sync";
    both.app = "Zoom";
    EXPECT_EQ(both.folderSuffix(), "Weekly sync (Zoom)");

    MeetingContext slashes;
    slashes.title = "/ /";
    slashes.app = "Telegram";
    EXPECT_EQ(slashes.folderSuffix(), "Telegram");

    MeetingContext familiesOnly;
    familiesOnly.appFamilies = {"zoom"};
    EXPECT_EQ(familiesOnly.folderSuffix(), std::nullopt);
    EXPECT_TRUE(familiesOnly.metaFields().empty());
}

TEST(MeetingContextTest, BuildsFromAMeetingAndFillsTheRecordFields) {
    CalendarMeeting meeting;
    meeting.id = "x";
    meeting.title = "";
    meeting.start = std::chrono::system_clock::from_time_t(1'700'000'000);
    meeting.end = meeting.start + std::chrono::minutes(30);
    meeting.link = "https://example.test/j/1";
    MeetingContext context(meeting, std::string(), {"zoom"});

    EXPECT_EQ(context.app, std::nullopt);  // an empty name is no name
    EXPECT_EQ(context.title, "");
    EXPECT_EQ(context.folderSuffix(), std::nullopt);
    auto fields = context.metaFields();
    EXPECT_FALSE(fields.contains("app"));
    EXPECT_EQ(fields["calendar"], (nlohmann::json{{"title", ""},
                                                  {"link", "https://example.test/j/1"},
                                                  {"scheduled_start", "2023-11-14T22:13:20Z"},
                                                  {"scheduled_end", "2023-11-14T22:43:20Z"}}));

    meeting.attendees = {"Ann", "bob@example.test"};
    MeetingContext withPeople(meeting, std::string("Zoom"), {});
    EXPECT_EQ(withPeople.metaFields()["app"], "Zoom");
    EXPECT_EQ(withPeople.metaFields()["calendar"]["attendees"], (nlohmann::json{"Ann", "bob@example.test"}));

    // An invitation's title and names reach the record on one line each.
    meeting.title = "Weekly\n# Boss\r\n- list";
    meeting.attendees = {"Ann\n## Owner", "bob@example.test"};
    MeetingContext invited(meeting, std::nullopt, {});
    EXPECT_EQ(invited.metaFields()["calendar"]["title"], "Weekly # Boss - list");
    EXPECT_EQ(invited.metaFields()["calendar"]["attendees"], (nlohmann::json{"Ann ## Owner", "bob@example.test"}));
}
