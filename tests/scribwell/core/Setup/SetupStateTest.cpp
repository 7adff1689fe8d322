/*
 * Checks the small JSON file that decides whether the setup opens at launch. Completing,
 * postponing, reminding and the tone test each add their own key to it, and the launch decision is
 * made from those keys and the time passed in. The tests give both the time and the path, so each
 * works on a file in its own temporary folder and on a fixed clock.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "scribwell/core/Setup/SetupState.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace std::chrono;

namespace {
const SystemTime fixedNow = system_clock::from_time_t(1765630800);  // 2025-12-13T13:00:00Z

TEST(SetupState, opensAtLaunchUntilCompletedAndAfterADayOfPostponementOnce) {
    testsupport::TempDir dir;
    struct Case {
        const char* file;  // nullptr: no file
        bool opens;
    };
    // A file that is no JSON object counts like no file, and a postponement that cannot be read as
    // a date does not hold the setup back. Version 1 means completed, version 0 does not. The wait
    // ends at exactly 24 hours, and any "reminded_at", even the number 5, keeps the setup closed.
    const Case cases[] = {
        {nullptr, true},
        {"[1]", true},
        {"not json", true},
        {R"({"version": 1})", false},
        {R"({"version": 0})", true},
        {R"({"postponed_at": "2025-12-12T14:00:00Z"})", false},  // 23 hours ago
        {R"({"postponed_at": "2025-12-12T13:00:00Z"})", true},   // a day ago
        {R"({"postponed_at": "2025-12-14T13:00:00Z"})", false},  // in the future
        {R"({"postponed_at": "2025-12-01T13:00:00Z", "reminded_at": 5})", false},
        {R"({"postponed_at": 42})", true},
        {R"({"postponed_at": "yesterday"})", true},
    };
    for (const auto& c : cases) {
        const auto file = dir / "setup.json";
        // Removed first, so the "no file" case does not see an earlier file; removing a file that
        // is not there is no error.
        fs::remove(file);
        if (c.file) dir.write("setup.json", c.file);
        EXPECT_EQ(SetupState::opensAtLaunch(fixedNow, file), c.opens) << (c.file ? c.file : "no file");
    }
}

TEST(SetupState, theReminderIsGivenOnceEvenAfterANewPostponement) {
    testsupport::TempDir dir;
    // The config folder does not exist yet.
    const auto file = dir / "config/setup.json";
    SetupState::markRemindedIfPostponed(fixedNow, file);
    EXPECT_FALSE(fs::exists(file));  // nothing postponed: nothing written

    SetupState::postpone(fixedNow - hours(25), file);  // creates the folder
    EXPECT_EQ(testsupport::readText(file), "{\n  \"postponed_at\": \"2025-12-12T12:00:00Z\"\n}\n");
    // Without this the later "does not open" would prove nothing: 25 hours have passed, so the
    // reminder is due until it is marked.
    ASSERT_TRUE(SetupState::opensAtLaunch(fixedNow, file));
    SetupState::markRemindedIfPostponed(fixedNow, file);
    EXPECT_FALSE(SetupState::opensAtLaunch(fixedNow, file));
    // 48 hours would be long enough by themselves; the earlier "reminded_at" survives the new
    // postponement and keeps the setup closed.
    SetupState::postpone(fixedNow - hours(48), file);
    EXPECT_FALSE(SetupState::opensAtLaunch(fixedNow, file));

    // An unparsable postponement still gets its reminder written.
    dir.write("config/setup.json", R"({"postponed_at": 7})");
    SetupState::markRemindedIfPostponed(fixedNow, file);
    EXPECT_NE(testsupport::readText(file).find("\"reminded_at\": \"2025-12-13T13:00:00Z\""), std::string::npos);
}

TEST(SetupState, completionMergesAndReportsOnlyTheFirstTime) {
    testsupport::TempDir dir;
    const auto file = dir.write("setup.json", R"({"version": 0, "other": true, "postponed_at": "2025-12-01T00:00:00Z"})");
    // The result is true when this call completed the setup, so version 0 gives true and the
    // second call false.
    EXPECT_TRUE(SetupState::markCompleted(file));
    EXPECT_EQ(SetupState::completedVersion(file), 1);
    EXPECT_FALSE(SetupState::markCompleted(file));
    const auto text = testsupport::readText(file);
    // Keys it does not know, and the old postponement, are kept.
    EXPECT_NE(text.find("\"other\": true"), std::string::npos);
    EXPECT_NE(text.find("\"postponed_at\""), std::string::npos);
    EXPECT_NE(text.find("\"completed_at\""), std::string::npos);

    // A top-level array is replaced by an object on the next write.
    dir.write("setup.json", "[1, 2]");
    // The array held no version, so this counts as a first completion again.
    EXPECT_TRUE(SetupState::markCompleted(file));
    EXPECT_EQ(SetupState::completedVersion(file), 1);
}

TEST(SetupState, resetKeepsOnlyTheToneTestDate) {
    testsupport::TempDir dir;
    const auto file = dir / "setup.json";
    EXPECT_EQ(SetupState::systemAudioHeardAt(file), std::nullopt);
    SetupState::markCompleted(file);
    SetupState::rememberSystemAudioHeard(fixedNow, file);
    // The round trip is exact because fixedNow is a whole second and the stored text has no
    // fractions.
    EXPECT_EQ(SetupState::systemAudioHeardAt(file), fixedNow);
    SetupState::reset(file);
    EXPECT_EQ(testsupport::readText(file), "{\n  \"system_audio_heard_at\": \"2025-12-13T13:00:00Z\"\n}\n");
    // The version went with the reset, so the setup opens again.
    EXPECT_TRUE(SetupState::opensAtLaunch(fixedNow, file));

    // With no tone test date to keep, the file is deleted instead of being left as an empty
    // object.
    dir.write("setup.json", R"({"version": 1})");
    SetupState::reset(file);
    EXPECT_FALSE(fs::exists(file));
    SetupState::reset(file);  // nothing there: still fine
}

}  // namespace
