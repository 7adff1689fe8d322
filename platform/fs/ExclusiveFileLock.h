#pragma once
// An exclusive lock between processes on a lock file beside the data it
// guards: an advisory flock, held for the life of the object. Threads of one
// process exclude each other too, each holding a lock of its own. Waiting
// has no time-out; the lock goes with the process that holds it.
#include <sys/types.h>

#include <filesystem>

namespace platform {

class ExclusiveFileLock {
public:
    // Opens `path` (created with `mode` when missing; a symbolic link in its
    // place is refused) and waits for the lock. Throws FileError: "could not
    // open <path>: <reason>" or "could not lock <path>: <reason>".
    ExclusiveFileLock(const std::filesystem::path& path, mode_t mode);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace platform
