#include "scribwell/core/Sessions/OurMeeting.h"

#include <filesystem>
#include <string>
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

// A folder is the program's when it holds the manifest or a record of the
// program's; a "meta.json" of any other shape, or any entry reached through
// a link, is the user's.
TEST(OurMeeting, OnlyTheManifestOrARecordOfOursMakesAMeeting) {
    testsupport::TempDir dir;
    const fs::path root = dir / "Recordings";
    const std::string ours = R"({"started": "2026-01-05T09:00:00Z", "files": {"mic": "mic.caf"}})";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        bool meeting;
    } cases[] = {
        {"record", "meta.json", ours, true},
        {"record without tracks", "meta.json", R"({"started": "2026-01-05T09:00:00Z", "files": {}})", true},
        {"manifest", ".recording.json", R"({"pid": 1})", true},
        {"cut manifest", ".recording.json", "{", true},
        {"survey", "meta.json", R"({"project": "survey", "rows": 120})", false},
        {"array", "meta.json", R"([{"id": 1}])", false},
        {"start no time", "meta.json", R"({"title": "Budget", "started": "last Tuesday", "files": {}})", false},
        {"start with fraction", "meta.json", R"({"started": "2026-01-05T09:00:00.5Z", "files": {}})", false},
        {"start no text", "meta.json", R"({"started": 5, "files": {}})", false},
        {"no start", "meta.json", R"({"files": {"mic": "mic.caf"}})", false},
        {"no tracks", "meta.json", R"({"started": "2026-01-05T09:00:00Z"})", false},
        {"tracks no object", "meta.json", R"({"started": "2026-01-05T09:00:00Z", "files": ["mic.caf"]})", false},
        {"cut record", "meta.json", R"({"started": "2026-01-05T09:00:00Z", )", false},
        {"empty record", "meta.json", "", false},
        {"tracks only", "mic.caf", "audio", false},
    };
    for (const auto& c : cases) dir.write(std::string("Recordings/") + c.name + "/" + c.file, c.text);
    fs::create_directories(root / "record in a folder" / "meta.json");
    // Links: to a meeting in the root, to one elsewhere, and nowhere.
    dir.write("Elsewhere/meeting/meta.json", ours);
    fs::create_directory_symlink(root / "record", root / "alias");
    fs::create_directory_symlink(dir / "Elsewhere/meeting", root / "out");
    fs::create_directory_symlink(dir / "gone", root / "dangling");
    // A record that is a link to one of ours elsewhere.
    fs::create_directories(root / "linked record");
    fs::create_symlink(dir / "Elsewhere/meeting/meta.json", root / "linked record" / "meta.json");

    const platform::OpenFolder listed(root);
    auto check = [&](const std::string& name, bool meeting) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OurMeeting::is(listed, name), meeting);
        EXPECT_EQ(OurMeeting::is(root / name), meeting);
        EXPECT_EQ(OurMeeting::is(root / name / ""), meeting);
    };
    for (const auto& c : cases) check(c.name, c.meeting);
    for (const char* name : {"record in a folder", "alias", "out", "dangling", "linked record", "missing"}) check(name, false);
    // What a link leads to is judged under its own name.
    EXPECT_TRUE(OurMeeting::is(dir / "Elsewhere/meeting"));
}
