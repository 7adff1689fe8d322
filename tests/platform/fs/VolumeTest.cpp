#include "platform/fs/Volume.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/OpenFolder.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

TEST(Volume, FreeRoomShrinksAsTheDiskFills) {
    testsupport::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto before = platform::freeBytesOnVolume(disk.path());
    ASSERT_TRUE(before);
    EXPECT_GT(*before, 2 << 20);
    EXPECT_LE(*before, 4 << 20);
    disk.fill();
    EXPECT_LT(platform::freeBytesOnVolume(disk.path()).value_or(-1), 64 << 10);
    EXPECT_FALSE(platform::volumeIsReadOnly(disk.path()));
}

TEST(Volume, APathThatCannotBeExaminedHasNoRoomAndIsNotReadOnly) {
    testsupport::TempDir dir;
    EXPECT_FALSE(platform::freeBytesOnVolume(dir / "missing"));
    EXPECT_FALSE(platform::volumeIsReadOnly(dir / "missing"));
    EXPECT_FALSE(platform::volumeIsReadOnly(dir.path()));
}

// An ext4 that meets an error turns itself read-only (errors=remount-ro)
// while its mount still calls it writable: it is read-only all the same,
// through a path and through a folder held open since before, and writable
// again once checked and mounted anew.
TEST(Volume, AnExt4ThatTurnedReadOnlyAfterAnErrorIsReadOnly) {
    testsupport::SmallDisk disk(8 << 20, testsupport::SmallDisk::Kind::ext4);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::filesystem::create_directories(disk.path() / "Recordings");
    {
        platform::OpenFolder held(disk.path() / "Recordings");
        EXPECT_FALSE(platform::volumeIsReadOnly(disk.path() / "Recordings"));
        EXPECT_FALSE(platform::volumeIsReadOnly(held));
        const int err = disk.turnReadOnly();
        if (err == ENOENT) GTEST_SKIP() << "this kernel offers no way to make an ext4 meet an error";
        ASSERT_EQ(err, 0) << std::strerror(err);
        EXPECT_TRUE(platform::volumeIsReadOnly(disk.path() / "Recordings"));
        EXPECT_TRUE(platform::volumeIsReadOnly(held));
    }
    ASSERT_TRUE(disk.checkAndRemount()) << disk.reason();
    EXPECT_FALSE(platform::volumeIsReadOnly(disk.path() / "Recordings"));
}
