#include "platform/fs/FileLock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using platform::FileLock;
using platform::LockWait;
namespace fs = std::filesystem;

TEST(FileLock, IsPrivateExcludesOtherHoldersAndPassesOnWhenReleased) {
    testsupport::TempDir dir;
    const fs::path path = dir / "a.lock";
    const mode_t previous = ::umask(0);
    auto first = FileLock::onFile(path, LockWait::forever());
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each lock is its own descriptor: this process is kept out like another.
    EXPECT_FALSE(FileLock::tryOnFile(path).has_value());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        auto second = FileLock::onFile(path, LockWait::forever());
        taken = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken);
    first.release();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(FileLock::tryOnFile(path).has_value());
}

TEST(FileLock, ABoundedWaitEndsWithATimeOutAndAStopEndsItAtOnce) {
    testsupport::TempDir dir;
    const fs::path path = dir / "held.lock";
    auto holder = FileLock::onFile(path, LockWait::forever());

    auto started = std::chrono::steady_clock::now();
    try {
        FileLock::onFile(path, LockWait::atMost(150ms));
        ADD_FAILURE() << "a held lock was taken";
    } catch (const platform::LockTimeout& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + " stayed locked for 150 ms");
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 150ms);

    std::stop_source stop;
    std::thread asker([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_THROW(FileLock::onFile(path, LockWait::forever(stop.get_token())), platform::CancelledError);
    asker.join();
    // The folder lock waits the same way.
    auto folder = FileLock::onFolder(dir.path(), LockWait::forever());
    EXPECT_THROW(FileLock::onFolder(dir.path(), LockWait::atMost(20ms)), platform::LockTimeout);
}

TEST(FileLock, WhatIsNotALockFileIsRefusedAtOnce) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    dir.write("target", "");
    fs::create_symlink(dir / "target", dir / "link");
    dir.write("file", "");
    struct Case {
        const char* what;
        std::function<void()> take;
        int error;
    };
    const std::vector<Case> cases = {
        {"a FIFO in place of the lock file", [&] { FileLock::onFile(dir / "fifo", LockWait::forever()); }, EINVAL},
        {"a folder in place of the lock file", [&] { FileLock::onFile(dir / "folder", LockWait::forever()); }, EISDIR},
        {"a link in place of the lock file", [&] { FileLock::onFile(dir / "link", LockWait::forever()); }, ELOOP},
        {"a lock file that must be new", [&] { FileLock::tryOnFile(dir / "file", FileLock::Open::createNew); }, EEXIST},
        {"a lock file that must be there", [&] { FileLock::onFile(dir / "missing", LockWait::forever(), FileLock::Open::existing); },
         ENOENT},
        {"a file in place of a folder", [&] { FileLock::onFolder(dir / "file", LockWait::forever()); }, ENOTDIR},
        {"a FIFO in place of a folder", [&] { FileLock::onFolder(dir / "fifo", LockWait::forever()); }, ENOTDIR},
        {"a missing folder", [&] { FileLock::onFolder(dir / "missing", LockWait::forever()); }, ENOENT},
    };
    for (const auto& c : cases) {
        try {
            c.take();
            ADD_FAILURE() << c.what << " was locked";
        } catch (const platform::FileError& e) {
            EXPECT_EQ(e.errorNumber(), c.error) << c.what << ": " << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

namespace {
// Whether someone waits in turn for the lock of a lock file or a folder: a
// lock of its first byte.
bool turnTaken(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    const bool taken = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    if (fd >= 0) ::close(fd);
    return taken;
}

bool comesTrue(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return condition();
}

// The lock of a lock file, or of a folder itself.
struct LockKind {
    const char* what;
    fs::path (*place)(const testsupport::TempDir&);
    FileLock (*take)(const fs::path&, LockWait);
};
const LockKind lockKinds[] = {
    {"a lock file", [](const testsupport::TempDir& dir) { return dir / "stuck.lock"; },
     [](const fs::path& path, LockWait wait) { return FileLock::onFile(path, std::move(wait)); }},
    {"a folder", [](const testsupport::TempDir& dir) { return dir.path(); },
     [](const fs::path& path, LockWait wait) { return FileLock::onFolder(path, std::move(wait)); }},
};
}  // namespace

TEST(FileLock, AWaiterGetsTheLockFromAHolderThatTakesItAgainAtOnce) {
    testsupport::TempDir dir;
    const fs::path path = dir / "busy.lock";
    // A writer that makes one change after another: it lets the lock go and
    // takes it again at once, until the waiter is through or ten seconds pass.
    std::atomic<bool> through{false}, started{false};
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!through && std::chrono::steady_clock::now() < until) {
            auto lock = FileLock::onFile(path, LockWait::atMost(10s));
            started = true;
            std::this_thread::sleep_for(2ms);
        }
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    try {
        FileLock::onFile(path, LockWait::atMost(1s));
    } catch (const platform::LockTimeout& e) {
        ADD_FAILURE() << e.what();
    }
    through = true;
    writer.join();
}

// A waiter that stops (a command suspended in a terminal) while it waits
// its turn holds nobody out for longer than a moment, for a lock file and
// for a folder alike.
TEST(FileLock, AWaiterThatStopsKeepsNobodyOut) {
    for (const auto& kind : lockKinds) {
        testsupport::TempDir dir;
        const fs::path path = kind.place(dir);
        auto holder = kind.take(path, LockWait::forever());
        const pid_t waiter = ::fork();
        ASSERT_GE(waiter, 0);
        if (waiter == 0) {
            kind.take(path, LockWait::forever());
            ::_exit(0);
        }
        ASSERT_TRUE(comesTrue([&] { return turnTaken(path); })) << kind.what;
        ::kill(waiter, SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(waiter, &status, WUNTRACED), waiter);
        ASSERT_TRUE(WIFSTOPPED(status));
        holder.release();
        try {
            kind.take(path, LockWait::atMost(1s));
        } catch (const platform::LockTimeout& e) {
            ADD_FAILURE() << kind.what << ": " << e.what();
        }
        ::kill(waiter, SIGKILL);
        ::waitpid(waiter, nullptr, 0);
    }
}

// Folder locks take turns between processes too: a copy that waits for a
// meeting's folder gets it before the holder that lets it go and comes
// straight back for it.
TEST(FileLock, AFolderWaiterInAnotherProcessGoesBeforeAHolderThatComesBack) {
    testsupport::TempDir dir;
    auto holder = FileLock::onFolder(dir.path(), LockWait::forever());
    int through[2];
    ASSERT_EQ(::pipe2(through, O_CLOEXEC), 0);
    const pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        try {
            auto lock = FileLock::onFolder(dir.path(), LockWait::atMost(30s));
            ::_exit(::write(through[1], "g", 1) == 1 ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(through[1]);
    // The other copy shows that it waits for the folder.
    EXPECT_TRUE(comesTrue([&] { return turnTaken(dir.path()); }));

    holder.release();
    auto again = FileLock::onFolder(dir.path(), LockWait::atMost(30s));
    // By the time the holder has it again, the waiter has had it.
    struct pollfd said {through[0], POLLIN, 0};
    EXPECT_EQ(::poll(&said, 1, 0), 1);
    again.release();
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(through[0]);
}
