#include "platform/fs/SpaceReservation.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/WriteAll.h"

namespace platform {

namespace {

// Asks for the file's blocks to be written in place. A file system without
// copy-on-write has nothing to change, and says so or ignores the flag.
void writeInPlace(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_NOCOW_FL)) return;
    flags |= FS_NOCOW_FL;
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

}  // namespace

int reserveSpace(int fd, off_t bytes) {
    writeInPlace(fd);
    const int rc = ::posix_fallocate(fd, 0, bytes);
    if (rc != EOPNOTSUPP && rc != ENOSYS && rc != EINVAL) return rc;
    static const char zeros[16384] = {};
    for (off_t at = 0; at < bytes; at += off_t(sizeof zeros))
        if (int err = pwriteAll(fd, zeros, static_cast<size_t>(std::min<off_t>(sizeof zeros, bytes - at)), at)) return err;
    return 0;
}

}  // namespace platform
