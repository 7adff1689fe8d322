/*
 * Has a forked child take the lock and uses two pipes to steer it: `told` brings back one byte
 * saying whether it worked, and `keep` carries no data but holds the child until the parent closes
 * its end.
 */
#include "tests/support/HeldLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

HeldLock::HeldLock(const std::filesystem::path& path) {
    int told[2];
    int keep[2];
    if (::pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (::pipe2(keep, O_CLOEXEC) != 0) {
        ::close(told[0]);
        ::close(told[1]);
        throw std::runtime_error("no pipe");
    }
    // Made before the fork, because the child must not allocate memory.
    const std::string where = path.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls that are safe after a fork of a threaded process.
        ::close(told[0]);
        ::close(keep[1]);
        // A folder opens as it is; a lock file that is not there yet is made.
        int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC | O_CREAT | O_NOFOLLOW, 0600);
        // Waits while someone else holds the lock, and the constructor waits with it.
        const char answer = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(told[1], &answer, 1);
        char ignored;
        // Returns 0 once the parent's end closes, which also happens when the parent dies.
        while (::read(keep[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(told[1]);
    ::close(keep[0]);
    keep_ = keep[1];
    char answer = 'n';
    ssize_t n;
    do n = ::read(told[0], &answer, 1);
    while (n < 0 && errno == EINTR);
    ::close(told[0]);
    // After a failed fork no writer is left, so the read gives 0 and this branch cleans up too.
    if (pid_ < 0 || n != 1 || answer != 'y') {
        release();
        throw std::runtime_error("another process couldn't lock " + where);
    }
}

HeldLock::~HeldLock() { release(); }

void HeldLock::release() {
    // Closing comes before waiting, or the child would never end. Both fields are reset, so a
    // second call does nothing.
    if (keep_ >= 0) ::close(keep_);
    keep_ = -1;
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

}  // namespace testsupport
