#include "platform/fs/OpenForWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

std::optional<bool> heldOpenForWriting(const std::filesystem::path& path) noexcept {
    // Non-blocking: a file under another's write lease answers at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EWOULDBLOCK) return true;
        return std::nullopt;
    }
    struct stat st {};
    std::optional<bool> held;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A writer that opens the file in the moment the lease is held
        // breaks it, and the kernel signals the holder: SIGIO would end the
        // process, so the signal is one whose default is to be ignored.
        if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                held = false;
            } else if (errno == EAGAIN) {
                held = true;
            }
        }
    }
    ::close(fd);
    return held;
}

}  // namespace platform
