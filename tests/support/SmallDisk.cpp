#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testsupport {

namespace {
constexpr const char* fillerName = ".filler";
}

SmallDisk::SmallDisk(size_t bytes) : path_(temp_ / "disk") {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        reason_ = std::string("can't mount a small tmpfs here (") + std::strerror(errno) +
                  "); run as root or under `unshare -rm` to test a full disk";
    }
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

size_t SmallDisk::fill() {
    const auto file = path_ / fillerName;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    std::vector<char> block(4096, 'x');
    size_t written = 0;
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The last bytes, smaller than a block.
    for (;;) {
        ssize_t n = ::write(fd, block.data(), 1);
        if (n <= 0) break;
        written += 1;
    }
    ::close(fd);
    return written;
}

void SmallDisk::release() { ::unlink((path_ / fillerName).c_str()); }

}  // namespace testsupport
