// The programs the program starts get the user's file-creation mask; the
// program itself keeps its private one.
#include "platform/process/UsersFileMask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "platform/env/Environment.h"
#include "platform/fs/FileModes.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/MaskProbe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

mode_t currentMask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

TEST(UsersFileMask, AChildTakesTheUsersMaskWhileTheProgramKeepsItsOwn) {
    // A user's mask that is neither the usual one nor the program's.
    const mode_t previous = ::umask(027);
    platform::keepNewFilesPrivate();
    platform::keepNewFilesPrivate();  // a second call finds the private mask, and keeps the user's
    ASSERT_EQ(platform::usersFileMask(), mode_t(027));

    testsupport::MaskProbe probe;
    platform::ChildProcess child(probe.program(), {}, {});
    ASSERT_TRUE(child.wait(20));
    EXPECT_EQ(probe.reported(), "0027");

    // The program's own mask never changed, and what it creates is private.
    EXPECT_EQ(currentMask(), mode_t(077));
    testsupport::TempDir dir;
    std::ofstream(dir / "own") << "x";
    EXPECT_EQ(fs::status(dir / "own").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ::umask(previous);
}

TEST(UsersFileMask, TheStartRunsInItsCallersContextAndItsFailureReachesTheCaller) {
    const mode_t previous = ::umask(022);
    platform::keepNewFilesPrivate();
    platform::Environment::Scope scope(platform::Environment::Map{{"PROBE", "bound"}});
    std::optional<std::string> seen;
    platform::withUsersFileMask([&] { seen = platform::Environment::get("PROBE"); });
    EXPECT_EQ(seen, "bound");
    EXPECT_THROW(platform::withUsersFileMask([] { throw std::runtime_error("refused"); }), std::runtime_error);
    testsupport::TempDir dir;
    EXPECT_THROW(platform::ChildProcess(dir / "no such program", {}, {}), std::system_error);
    EXPECT_EQ(currentMask(), mode_t(077));
    ::umask(previous);
}
