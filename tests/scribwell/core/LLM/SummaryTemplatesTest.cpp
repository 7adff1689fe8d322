/*
 * Checks where summary instructions come from and how a replaced summary is kept. The template
 * tests work on real files in a temporary home: own templates are .md files in the templates
 * folder, and folders.json beside them maps meeting folders to template ids. The choice for a
 * session draws on both, together with the session's meta.json. The history tests use bare session
 * folders and pass the time in, so the names of the kept versions are predictable.
 */
#include "scribwell/core/LLM/SummaryTemplates.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/MeetingRecord.h"

using scribwell::SummaryHistory;
using scribwell::SummaryTemplates;

namespace {

struct SummaryTemplatesTest : ::testing::Test {
    llmtest::TestHome home;
    // Built from home, so it has to be declared after it; members are initialised in the order of
    // declaration.
    std::filesystem::path templates = home.configDir() / "templates";
    bool exists(const std::string& file) { return std::filesystem::exists(templates / file); }
};

// The id is "own:" plus the cleaned title, and the file carries the same name. Slash and colon
// each turn into a hyphen, while dots and spaces at the ends fall away, so ". notes ." becomes
// "notes". The text itself is stored unchanged, blank lines included.
TEST_F(SummaryTemplatesTest, SavingFormsAFileNameFromTheTitle) {
    EXPECT_EQ(SummaryTemplates::saveOwn("Weekly/Team: sync", "Do it"), "own:Weekly-Team- sync");
    EXPECT_EQ(testsupport::readText(templates / "Weekly-Team- sync.md"), "Do it");
    EXPECT_EQ(SummaryTemplates::saveOwn(". notes .", "\n\nKeep blank lines\n\n"), "own:notes");
    EXPECT_EQ(testsupport::readText(templates / "notes.md"), "\n\nKeep blank lines\n\n");
    // Nothing is left of this title after cleaning, so there is no name to save under. A text of
    // only white space is refused too, and no file appears for it.
    EXPECT_EQ(SummaryTemplates::saveOwn("...", "x"), std::nullopt);
    EXPECT_EQ(SummaryTemplates::saveOwn("Title", " \n\n "), std::nullopt);
    EXPECT_FALSE(exists("Title.md"));
}

// The third argument is the id the template had before. Its file goes once the new one is saved,
// except when both names are the same: then removing the old file would delete what was just
// written.
TEST_F(SummaryTemplatesTest, RenamingReplacesTheOldFile) {
    SummaryTemplates::saveOwn("Old", "a");
    EXPECT_EQ(SummaryTemplates::saveOwn("New", "b", "own:Old"), "own:New");
    EXPECT_FALSE(exists("Old.md"));
    EXPECT_EQ(SummaryTemplates::saveOwn("New", "c", "own:New"), "own:New");
    EXPECT_TRUE(exists("New.md"));
}

TEST_F(SummaryTemplatesTest, DeletingTakesOnlyAPlainOwnTemplateName) {
    SummaryTemplates::saveOwn("Keep", "a");
    // Placed one level above the templates folder, exactly where "own:../secret" would lead if the
    // name were simply joined to the path and given the .md ending.
    home.dir.write("home/.config/vesk-scribwell/secret.md", "not a template");
    home.dir.write("home/.config/vesk-scribwell/config.json", "{}");
    // Covers ids of built-in templates, a name without the "own:" prefix, an empty name, and names
    // that climb out of the folder or start at the root. Each call must leave all three files in
    // place.
    for (const char* id : {"sales", "standard", "Keep", "own:../secret", "own:", "own:..", "own:/etc/passwd",
                           "own:../config.json"})
        SummaryTemplates::deleteOwn(id);
    EXPECT_TRUE(exists("Keep.md"));
    EXPECT_TRUE(std::filesystem::exists(home.configDir() / "secret.md"));
    EXPECT_TRUE(std::filesystem::exists(home.configDir() / "config.json"));
    SummaryTemplates::deleteOwn("own:Keep");
    EXPECT_FALSE(exists("Keep.md"));
    SummaryTemplates::deleteOwn("own:Keep");  // already gone: nothing happens
}

// The order ignores case and compares numbers by value. A plain comparison of characters would put
// "Sync 10" ahead of "sync 2". Files without the .md ending are skipped, among them folders.json,
// which lives in the same folder.
TEST_F(SummaryTemplatesTest, ListsOwnTemplatesInFileBrowserOrder) {
    home.dir.write("home/.config/vesk-scribwell/templates/Sync 10.md", "x");
    home.dir.write("home/.config/vesk-scribwell/templates/sync 2.md", "y");
    home.dir.write("home/.config/vesk-scribwell/templates/Alpha.md", "z");
    home.dir.write("home/.config/vesk-scribwell/templates/ignored.txt", "z");
    home.dir.write("home/.config/vesk-scribwell/templates/folders.json", "{}");
    std::vector<std::string> titles;
    for (const auto& t : SummaryTemplates::own()) titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "sync 2", "Sync 10"}));

    auto all = SummaryTemplates::all("standard text");
    // Nine are the standard template at index 0, five more built-in ones at 1 to 5, and the three
    // own templates from 6 on.
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[0], (SummaryTemplates::Template{"standard", "Standard", "standard text"}));
    EXPECT_EQ(all[1].id, "one-on-one");
    EXPECT_EQ(all[5].id, "lecture");
    EXPECT_EQ(all[6].id, "own:Alpha");
    // Set after the list was made in the default language; asking again now gives a Russian title,
    // so titles follow the interface language at the time of the call.
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    EXPECT_EQ(SummaryTemplates::builtIn()[3].title, "Планёрка");
}

// Goes through the order of precedence one step at a time, changing either meta.json or
// folders.json before each lookup.
TEST_F(SummaryTemplatesTest, SessionChoiceThenNearestFolderDefaultThenStandard) {
    testsupport::TempDir session;
    auto meta = [&](const std::string& json) { platform::writeFileAtomically(session / "meta.json", json); };
    meta(R"({"project":"Clients/Acme"})");
    EXPECT_EQ(SummaryTemplates::templateFor(session.path(), "std").id, "standard");

    // The return value is a message for the user, so no value means the default was stored.
    EXPECT_EQ(SummaryTemplates::setFolderDefault("sales", "Clients"), std::nullopt);
    // The meeting lies in Clients/Acme, which has no default yet, so the one of its parent folder
    // applies until a nearer one is set.
    EXPECT_EQ(SummaryTemplates::templateFor(session.path(), "std").id, "sales");
    EXPECT_EQ(SummaryTemplates::setFolderDefault("interview", "Clients/Acme"), std::nullopt);
    EXPECT_EQ(SummaryTemplates::templateFor(session.path(), "std").id, "interview");
    EXPECT_EQ(testsupport::readText(templates / "folders.json"), R"({"Clients":"sales","Clients/Acme":"interview"})");

    meta(R"({"project":"Clients/Acme","summary_template":"lecture"})");
    EXPECT_EQ(SummaryTemplates::templateFor(session.path(), "std").id, "lecture");
    // The chosen template doesn't exist. The lookup then goes on to the folder default as if the
    // session had made no choice.
    meta(R"({"project":"Clients/Acme","summary_template":"own:Deleted"})");
    EXPECT_EQ(SummaryTemplates::templateFor(session.path(), "std").id, "interview");

    // Choosing "standard" and passing no id both end without an entry: the file is an empty object
    // afterwards, not a list that names the standard template.
    EXPECT_EQ(SummaryTemplates::setFolderDefault("standard", "Clients/Acme"), std::nullopt);
    EXPECT_EQ(SummaryTemplates::setFolderDefault(std::nullopt, "Clients"), std::nullopt);
    EXPECT_EQ(testsupport::readText(templates / "folders.json"), "{}");
    auto fallback = SummaryTemplates::templateFor(session.path(), "std");
    EXPECT_EQ(fallback.id, "standard");
    // The standard instructions are the text handed in by the caller, not something read from the
    // templates folder.
    EXPECT_EQ(fallback.instructions, "std");
}

TEST(SummaryHistoryTest, StampsRoundTripInLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // With the zone set to UTC this second is 09:30:15 on 14 March 2025. The 42 milliseconds are
    // padded to three digits and must survive the way back.
    auto time = SummaryHistory::Clock::from_time_t(1741944615) + std::chrono::milliseconds(42);
    EXPECT_EQ(SummaryHistory::stamp(time), "20250314-093015-042");
    EXPECT_EQ(SummaryHistory::date("20250314-093015-042"), time);
    // In turn: milliseconds missing, a month 13, a letter among the digits, and no stamp at all.
    // Each must give no date.
    for (const char* bad : {"20250314-093015", "20251314-093015-042", "2025031a-093015-042", "summary"})
        EXPECT_EQ(SummaryHistory::date(bad), std::nullopt) << bad;
}

// The first call has nothing to keep, so the history stays empty. Each later call moves the
// current summary there before writing the new one.
TEST(SummaryHistoryTest, ReplacingKeepsEarlierVersionsNewestFirst) {
    testsupport::TempDir session;
    session.write("meta.json", testsupport::meetingRecordText("{}"));
    auto t0 = SummaryHistory::Clock::from_time_t(1741944615);
    SummaryHistory::replace("  first\n\n", session.path(), t0);
    EXPECT_EQ(testsupport::readText(session / "summary.md"), "first\n");
    EXPECT_TRUE(SummaryHistory::versions(session.path()).empty());

    SummaryHistory::replace("second", session.path(), t0 + std::chrono::seconds(60));
    SummaryHistory::replace("third", session.path(), t0 + std::chrono::seconds(120));
    // Neither this file nor the next is a version: one has no stamp for a name, the other has its
    // ending in capitals.
    session.write("summary-history/notes.txt", "x");
    session.write("summary-history/20250314-093015-042.MD", "x");
    auto versions = SummaryHistory::versions(session.path());
    ASSERT_EQ(versions.size(), 2u);
    // A version is dated by the moment it was replaced, not by when it was written: "second" was
    // saved at 60 seconds and gave way to "third" at 120.
    EXPECT_EQ(versions[0].date, t0 + std::chrono::seconds(120));
    EXPECT_EQ(testsupport::readText(versions[0].file), "second\n");
    EXPECT_EQ(testsupport::readText(versions[1].file), "first\n");

    // An earlier summary that can't be kept (a file stands where the history goes) is not replaced.
    testsupport::TempDir unkept;
    unkept.write("meta.json", testsupport::meetingRecordText("{}"));
    unkept.write("summary.md", "kept\n");
    unkept.write("summary-history", "not a folder");
    EXPECT_THROW(SummaryHistory::replace("new", unkept.path(), t0), platform::FileError);
    EXPECT_EQ(testsupport::readText(unkept / "summary.md"), "kept\n");
}

// Two ways in which the default can't be stored, each with the message expected and the file
// compared before and after.
TEST_F(SummaryTemplatesTest, AFolderDefaultThatCannotBeStoredSaysWhyAndLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a file where the templates folder goes",
         [&] { platform::writeFileAtomically(templates, "not a folder"); },
         "The folder's summary template was not changed: "},
        {"a list with a value that is not a template",
         [&] {
             // One bad value makes the whole list unusable. Saving only the readable entries would
             // silently drop the other, so the call refuses and leaves the file alone.
             std::filesystem::create_directories(templates);
             platform::writeFileAtomically(templates / "folders.json", R"({"Clients":"sales","Work":3})");
         },
         "The folder's summary template was not changed: " + (templates / "folders.json").string() +
             " can't be read as a list of folder templates, so it was left as it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, whether a plain file or a folder.
        std::filesystem::remove_all(templates);
        c.prepare();
        // In the first case the templates path is itself the file to compare; in the second it is
        // folders.json inside it.
        const auto before = testsupport::readText(std::filesystem::is_directory(templates) ? templates / "folders.json" : templates);
        auto said = SummaryTemplates::setFolderDefault("interview", "Clients/Acme");
        ASSERT_TRUE(said);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The first case gives only the words before the reason.
        EXPECT_EQ(said->rfind(c.said, 0), 0u) << *said;
        EXPECT_EQ(testsupport::readText(std::filesystem::is_directory(templates) ? templates / "folders.json" : templates), before);
    }
    // Russian with the interface.
    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    // The unreadable list of the last case is still there, so the same call fails again, now with
    // the Russian wording.
    auto said = SummaryTemplates::setFolderDefault("interview", "Clients/Acme");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->rfind("Шаблон саммари папки не изменён: ", 0), 0u) << *said;
}

}  // namespace
