#include "platform/fs/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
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
