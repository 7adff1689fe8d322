#include "platform/fs/Volume.h"

#include <gtest/gtest.h>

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
