/*
 * Runs real shell commands through ChildProcess and checks the streams, the folder, the status and
 * what is left of the processes afterwards. Process ids travel through files in a temporary
 * folder, and the checks on processes this test cannot wait for poll with a limit.
 */
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/ProcessFacts.h"
#include "tests/support/TempDir.h"

using platform::ChildProcess;
namespace fs = std::filesystem;

namespace {

// Polls for up to 5 seconds (500 times 10 ms). The line break at the end shows that the number is
// whole; -1 means none came.
int processIdIn(const fs::path& file) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::string text = testsupport::readText(file);
        if (!text.empty() && text.back() == '\n') return std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Ended: gone, or a zombie that only waits for whoever collects orphans.
bool ended(int pid) {
    if (!platform::processIsAlive(pid)) return true;
    const std::string stat = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may contain one itself, so the last one counts:
    // in "12 (a) b) Z 1" the state follows the second.
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

}  // namespace

TEST(ChildProcess, RunsInItsFolderWithItsStreamsAndTellsHowItEnded) {
    testsupport::TempDir dir;
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ChildProcess::Options options;
    options.folder = dir.path();
    options.standardStreams[1] = out;
    // The shell takes the first argument after the command text as $0, so the echo shows that its
    // spaces survived.
    ChildProcess child("/bin/sh", {"-c", "pwd; echo \"$0\"; exit 7", "an argument as it is"}, options);
    ::close(out);
    ASSERT_TRUE(child.wait(10));
    EXPECT_EQ(child.status(), 7);
    EXPECT_EQ(testsupport::readText(dir / "out"), fs::canonical(dir.path()).string() + "\nan argument as it is\n");

    ChildProcess killed("/bin/sh", {"-c", "kill -9 $$"}, {});
    ASSERT_TRUE(killed.wait(10));
    // An exit code and a signal number come through the same status: 7 above, SIGKILL here.
    EXPECT_EQ(killed.status(), SIGKILL);

    EXPECT_THROW(ChildProcess(dir / "no such program", {}, {}), std::system_error);
}

TEST(ChildProcess, StoppingALeaderEndsWhatItStartedAndAReleasedChildIsCollected) {
    testsupport::TempDir dir;
    ChildProcess::Options options;
    options.ownProcessGroup = true;
    // The grandchild ignores the polite request; the group still goes.
    ChildProcess leader("/bin/sh", {"-c", "sh -c 'trap \"\" TERM; echo $$ > " + (dir / "grandchild").string() +
                                              "; sleep 60' & sleep 60"},
                        options);
    // The trap is set before the number is written, so once it can be read the grandchild already
    // ignores SIGTERM.
    const int grandchild = processIdIn(dir / "grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(leader.wait(0.05));
    leader.stop(0.2);
    EXPECT_TRUE(leader.wait(0));
    // The grandchild is not a child of this process and cannot be waited for, so its end is polled
    // for up to 2 seconds.
    for (int tries = 0; tries < 200 && !ended(grandchild); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended(grandchild));

    int released = -1;
    {
        ChildProcess quick("/bin/true", {}, {});
        released = quick.pid();
        quick.release();
    }
    // Collected in the background: no zombie stays behind.
    for (int tries = 0; tries < 500 && platform::processIsAlive(released); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A zombie still counts as alive here, so this passes only once the child has been collected.
    EXPECT_FALSE(platform::processIsAlive(released));
}
