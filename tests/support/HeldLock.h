#pragma once
// Another process holding the lock of a folder or a lock file, as a sync
// tool, a backup or a second copy of the program would: a child process
// takes the flock and keeps it until `release` or the end of the object.
#include <sys/types.h>

#include <filesystem>

namespace testsupport {

class HeldLock {
public:
    // Returns once the child holds the lock; throws std::runtime_error when
    // it can't take it.
    explicit HeldLock(const std::filesystem::path& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Lets go: the child ends, and with it its lock.
    void release();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int keep_ = -1;  // the child holds the lock until this end closes
};

}  // namespace testsupport
