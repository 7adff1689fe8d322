#include "platform/fs/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileModes.h"

namespace platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error), error);
}

// 0 when the lock is taken, EWOULDBLOCK while someone else holds it, or why it can't be.
int tryTake(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Takes the lock of `fd` or closes it and throws.
void take(int fd, const fs::path& path, const LockWait& wait) {
    auto abandon = [&](auto&& thrower) {
        ::close(fd);
        thrower();
    };
    if (!wait.limit && !wait.stop.stop_possible()) {
        int rc;
        do rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            abandon([&] { fail("couldn't lock", path, error); });
        }
        return;
    }
    // flock has no time-out: the lock is tried in steps that grow to a few
    // hundredths of a second, so a stop or the limit is noticed promptly.
    const auto start = std::chrono::steady_clock::now();
    auto pause = 1ms;
    for (;;) {
        const int error = tryTake(fd);
        if (error == 0) return;
        if (error != EWOULDBLOCK) abandon([&] { fail("couldn't lock", path, error); });
        if (wait.stop.stop_requested()) abandon([] { throw CancelledError(); });
        const auto waited = std::chrono::steady_clock::now() - start;
        if (wait.limit && waited >= *wait.limit)
            abandon([&] {
                throw LockTimeout(path.string() + " stayed locked for " + std::to_string(wait.limit->count()) + " ms",
                                  ETIMEDOUT);
            });
        auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
        if (wait.limit) step = std::min(step, *wait.limit - waited);
        std::this_thread::sleep_for(step);
        pause = std::min(pause * 2, 40ms);
    }
}

// Opens the lock file without following a link and without waiting (a FIFO
// in its place would hold the open); only a regular file will do.
int openLockFile(const fs::path& path, FileLock::Open open) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (open != FileLock::Open::existing) flags |= O_CREAT;
    if (open == FileLock::Open::createNew) flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags, privateFileMode);
    if (fd < 0) fail("couldn't open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("couldn't open " + path.string() + ": it is not a regular file", EINVAL);
    }
    return fd;
}
}  // namespace

namespace {
// Made at its first use, so that a mark set while the program's statics are
// made is never reset by their order.
std::atomic<std::thread::id>& windowThread() {
    static std::atomic<std::thread::id> thread{};
    return thread;
}
}  // namespace

void LockWait::markWindowThread(std::thread::id thread) { windowThread() = thread; }

bool LockWait::onWindowThread() { return windowThread().load() == std::this_thread::get_id(); }

FileLock FileLock::onFile(const fs::path& path, LockWait wait, Open open) {
    const int fd = openLockFile(path, open);
    take(fd, path, wait);
    return FileLock(fd);
}

FileLock FileLock::onFolder(const fs::path& dir, LockWait wait) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("couldn't open", dir, errno);
    take(fd, dir, wait);
    return FileLock(fd);
}

FileLock FileLock::onFolder(const OpenFolder& folder, LockWait wait) {
    if (!folder) fail("couldn't open", folder.path(), folder.errorNumber());
    // A descriptor of its own, so that two locks through one handle still exclude each other.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("couldn't open", folder.path(), errno);
    take(fd, folder.path(), wait);
    return FileLock(fd);
}

FileLock FileLock::onFile(const OpenFolder& folder, std::string_view name, LockWait wait, Open open) {
    const fs::path shown = folder.path() / name;
    OpenFile file = folder.openForWriting(name, open == Open::existing    ? OpenFolder::Write::existing
                                                : open == Open::createNew ? OpenFolder::Write::createNew
                                                                          : OpenFolder::Write::createOrOpen);
    if (!file) throw FileError("couldn't open " + shown.string() + ": " + file.reason(), file.errorNumber());
    const int fd = file.release();
    take(fd, shown, wait);
    return FileLock(fd);
}

std::optional<FileLock> FileLock::tryOnFile(const OpenFolder& folder, std::string_view name, Open open) {
    const fs::path shown = folder.path() / name;
    OpenFile file = folder.openForWriting(name, open == Open::existing    ? OpenFolder::Write::existing
                                                : open == Open::createNew ? OpenFolder::Write::createNew
                                                                          : OpenFolder::Write::createOrOpen);
    if (!file) throw FileError("couldn't open " + shown.string() + ": " + file.reason(), file.errorNumber());
    const int fd = file.release();
    const int error = tryTake(fd);
    if (error == 0) return FileLock(fd);
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    fail("couldn't lock", shown, error);
}

std::optional<FileLock> FileLock::tryOnFile(const fs::path& path, Open open) {
    const int fd = openLockFile(path, open);
    const int error = tryTake(fd);
    if (error == 0) return FileLock(fd);
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    fail("couldn't lock", path, error);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::release() noexcept {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
