#include "platform/process/ProcessFacts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// A child that has ended and been collected: its id names no process.
pid_t endedChild() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);  // the child does nothing but end
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(ProcessFacts, OnlyAnExistingProcessIsAliveAndHasAStartAndAName) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(platform::processIsAlive(::getpid()));
    const auto started = platform::processStartTime(::getpid());
    ASSERT_TRUE(started);
    EXPECT_LE(*started, now + 2s);
    EXPECT_GE(*started, now - 10min);
    // The system keeps the first 15 bytes of the program's name.
    EXPECT_EQ(platform::processName(::getpid()), "platform_proces");

    for (const int pid : {0, -1, int(endedChild())}) {
        EXPECT_FALSE(platform::processIsAlive(pid)) << pid;
        EXPECT_FALSE(platform::processStartTime(pid)) << pid;
        EXPECT_FALSE(platform::processStart(pid)) << pid;
        EXPECT_FALSE(platform::processName(pid)) << pid;
    }
}

// A process's start names it: the same at every ask, another for any other
// process of this boot, one started later included.
TEST(ProcessFacts, AStartNamesOneProcess) {
    const auto self = platform::processStart(::getpid());
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->bootId.empty());
    EXPECT_EQ(platform::processStart(::getpid()), self);

    // A clock tick is a hundredth of a second: the child starts in a later one.
    ::usleep(50'000);
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto other = platform::processStart(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->bootId, self->bootId);
    EXPECT_GT(other->ticks, self->ticks);
}

TEST(ProcessFacts, AProcessOfAnotherUserIsAlive) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
    // As an unprivileged user, a root process answers kill(0) with EPERM.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        ::_exit(platform::processIsAlive(parent) ? 0 : 1);  // ends the forked copy at once
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
