// Room set aside before the disk fills up takes its writes after it has, on
// a tmpfs and on a copy-on-write btrfs, where every write of a block would
// need a new one but for the reservation's writing in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/SpaceReservation.h"
#include "tests/support/SmallDisk.h"

namespace {

using Kind = testsupport::SmallDisk::Kind;

class SpaceReservation : public testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, SpaceReservation, testing::Values(Kind::tmpfs, Kind::btrfs),
                         [](const auto& info) { return std::string(info.param == Kind::btrfs ? "btrfs" : "tmpfs"); });

TEST_P(SpaceReservation, ReservedRoomTakesItsWritesOnAFullDiskAgainAndAgain) {
    testsupport::SmallDisk disk(GetParam() == Kind::btrfs ? 16 << 20 : 2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto path = disk.path() / "record.reserve";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::reserveSpace(fd, 64 * 1024), 0);
    // More than the disk holds: the reservation says so, as an error number.
    const int other = ::open((disk.path() / "large").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(platform::reserveSpace(other, 64 << 20), ENOSPC);
    ::close(other);
    disk.fill();
    // Written over many times, as a track's sidecar is, each time to the
    // disk: on a copy-on-write disk each round would need new blocks.
    for (int round = 0; round < 20; ++round) {
        const std::string bytes(64 * 1024, static_cast<char>('a' + round));
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << "round " << round << ": " << std::strerror(errno);
        ASSERT_EQ(::pwrite(fd, bytes.data(), 8, 16), 8) << "round " << round << ": " << std::strerror(errno);
        ASSERT_EQ(::fsync(fd), 0) << "round " << round << ": " << std::strerror(errno);
    }
    ::close(fd);
}

}  // namespace
