/*
 * Holds a flock from constructor to destructor on a descriptor opened for this object alone. The
 * lock belongs to that open, so a thread that locks the same path twice waits for itself.
 */
#include "platform/fs/ExclusiveFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/AtomicFile.h"

namespace platform {

namespace {
[[noreturn]] void failLocking(const std::string& what, const std::filesystem::path& path, int error) {
    throw FileError(what + " " + path.string() + ": " + std::strerror(error), error);
}
}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, mode_t mode) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0) failLocking("could not open", path, errno);
    int rc;
    // A signal may interrupt the wait, which then starts over.
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close can change errno. The destructor doesn't run when the constructor
        // throws, so the descriptor is closed here.
        const int error = errno;
        ::close(fd_);
        failLocking("could not lock", path, error);
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace platform
