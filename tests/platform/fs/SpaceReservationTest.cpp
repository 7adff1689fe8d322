// Room set aside before the disk fills up takes its writes after it has
// (a tmpfs; a full btrfs refuses even those, with an error, which is why
// the writers never count on it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/SpaceReservation.h"
#include "tests/support/SmallDisk.h"

namespace {

TEST(SpaceReservation, ReservedRoomTakesItsWritesOnAFullDisk) {
    testsupport::SmallDisk disk(2 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto path = disk.path() / "record.reserve";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::reserveSpace(fd, 64 * 1024), 0);
    disk.fill();
    const std::string bytes(64 * 1024, 'r');
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
    // More than the disk holds: the reservation says so, as an error number.
    const int other = ::open((disk.path() / "large").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(platform::reserveSpace(other, 64 << 20), ENOSPC);
    ::close(other);
    ::close(fd);
}

}  // namespace
