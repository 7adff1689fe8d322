/*
 * Checks that a rename onto a taken name returns false and leaves both sides as they were, while a
 * missing source throws instead.
 */
#include <gtest/gtest.h>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Rename.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(RenameWithoutReplacing, MovesOnlyToAFreeName) {
    testsupport::TempDir dir;
    const fs::path file = dir.write("file", "mine");
    const fs::path folder = dir / "folder";
    fs::create_directories(folder / "inside");
    dir.write("taken", "theirs");
    // The link's target does not exist, so fs::exists would call this name free; the rename must
    // still count it as taken.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* name : {"taken", "dangling"}) {
        EXPECT_FALSE(platform::renameWithoutReplacing(file, dir / name)) << name;
        EXPECT_FALSE(platform::renameWithoutReplacing(folder, dir / name)) << name;
    }
    EXPECT_EQ(testsupport::readText(dir / "taken"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    // Both sources are still here to move only because the four attempts above left them in place.
    EXPECT_TRUE(platform::renameWithoutReplacing(file, dir / "moved"));
    EXPECT_TRUE(platform::renameWithoutReplacing(folder, dir / "moved folder"));
    EXPECT_EQ(testsupport::readText(dir / "moved"), "mine");
    EXPECT_TRUE(fs::is_directory(dir / "moved folder" / "inside"));
    EXPECT_FALSE(fs::exists(file) || fs::exists(folder));
    EXPECT_THROW(platform::renameWithoutReplacing(dir / "missing", dir / "other"), platform::FileError);
}
