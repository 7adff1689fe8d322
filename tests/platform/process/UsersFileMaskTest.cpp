// The programs the program starts get the user's file-creation mask; the
// program itself keeps its private one.
#include "platform/process/UsersFileMask.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/env/Environment.h"
#include "platform/fs/FileModes.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/MaskProbe.h"
#include "tests/support/RefusedCall.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

mode_t currentMask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Starts the probe straight from the calling thread and waits for it.
void spawnHere(const testsupport::MaskProbe& probe) {
    pid_t pid = -1;
    const std::string program = probe.program().string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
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

// A call that must stay on its thread (the toolkit's opener on the window
// thread) starts its child from that thread with the user's mask, while a
// thread that shared the mask with it keeps the private one, and so does
// the calling thread afterwards.
TEST(UsersFileMask, OnTheCallingThreadOnlyTheChildTakesTheUsersMask) {
    const mode_t previous = ::umask(027);
    platform::keepNewFilesPrivate();
    testsupport::MaskProbe probe;
    // A thread started before, sharing the mask, looks at it while the child starts.
    std::mutex mutex;
    std::condition_variable changed;
    bool look = false;
    std::optional<mode_t> seen;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return look; });
        seen = currentMask();
        changed.notify_all();
    });
    platform::withUsersFileMaskOnThisThread([&] {
        spawnHere(probe);
        std::unique_lock lock(mutex);
        look = true;
        changed.notify_all();
        changed.wait(lock, [&] { return seen.has_value(); });
    });
    other.join();
    EXPECT_EQ(probe.reported(), "0027");
    EXPECT_EQ(seen, mode_t(077));
    EXPECT_EQ(currentMask(), mode_t(077));
    ::umask(previous);
}

// Where the system refuses a thread a mask of its own, the child starts with
// the private mask, and the refusal is logged.
TEST(UsersFileMask, ARefusedMaskOfItsOwnIsLoggedAndTheChildGetsThePrivateMask) {
    const mode_t previous = ::umask(027);
    platform::keepNewFilesPrivate();
    for (bool here : {true, false}) {
        testsupport::MaskProbe probe;
        std::string why;
        testing::internal::CaptureStderr();
        const bool ran = testsupport::runWithCallRefused(SYS_unshare, EPERM, [&] {
            if (here)
                platform::withUsersFileMaskOnThisThread([&] { spawnHere(probe); });
            else
                platform::withUsersFileMask([&] { spawnHere(probe); });
        }, why);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!ran) GTEST_SKIP() << why;
        EXPECT_EQ(probe.reported(), "0077") << here;
        EXPECT_NE(said.find("the system refused a thread a file-creation mask of its own (Operation not permitted)"),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(currentMask(), mode_t(077));
    ::umask(previous);
}
