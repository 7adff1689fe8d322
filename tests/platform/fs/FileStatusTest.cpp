/*
 * Checks that statusOf describes what a path leads to and entryStatusOf the name itself. One file
 * with a known size and time is compared field by field, then a table covers links, folders and
 * names with nothing behind them.
 */
#include "platform/fs/FileStatus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(FileStatus, KindSizeTimeAndWhyNothingCanBeSaid) {
    testsupport::TempDir dir;
    dir.write("file", "12345");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A time with nanoseconds, as the stored fingerprints read it.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    // UTIME_OMIT leaves the access time alone; only the second element, the modification time, is
    // set.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);

    const auto file = platform::statusOf(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file.isRegularFile());
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.modified.time_since_epoch(), std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));
    // A double near 1.7e9 moves in steps of about 2.4e-7, so the nanoseconds are rounded; the
    // expected value is computed as a double too, so it rounds alike.
    EXPECT_EQ(file.modifiedSeconds(), 1700000000.0 + 123456789 / 1e9);
    EXPECT_NE(file.inode, 0u);

    struct Case {
        const char* name;
        fs::file_type followed;
        fs::file_type itself;
        int error;  // when links are followed
    };
    // The last two rows have the same kinds, and only the error number, ENOENT or ENOTDIR, tells
    // them apart.
    for (const Case& c : {Case{"link", fs::file_type::regular, fs::file_type::symlink, 0},
                          Case{"folder", fs::file_type::directory, fs::file_type::directory, 0},
                          Case{"dangling", fs::file_type::not_found, fs::file_type::symlink, ENOENT},
                          Case{"missing", fs::file_type::not_found, fs::file_type::not_found, ENOENT},
                          Case{"file/below a file", fs::file_type::not_found, fs::file_type::not_found, ENOTDIR}}) {
        const auto followed = platform::statusOf(dir / c.name);
        EXPECT_EQ(followed.type, c.followed) << c.name;
        EXPECT_EQ(followed.errorNumber, c.error) << c.name;
        EXPECT_EQ(platform::entryStatusOf(dir / c.name).type, c.itself) << c.name;
    }
    EXPECT_EQ(platform::statusOf(dir / "link").inode, file.inode);
}
