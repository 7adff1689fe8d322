#include "platform/fs/SpaceReservation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/WriteAll.h"

namespace platform {

int reserveSpace(int fd, off_t bytes) {
    const int rc = ::posix_fallocate(fd, 0, bytes);
    if (rc != EOPNOTSUPP && rc != ENOSYS && rc != EINVAL) return rc;
    static const char zeros[16384] = {};
    for (off_t at = 0; at < bytes; at += off_t(sizeof zeros))
        if (int err = pwriteAll(fd, zeros, static_cast<size_t>(std::min<off_t>(sizeof zeros, bytes - at)), at)) return err;
    return 0;
}

}  // namespace platform
