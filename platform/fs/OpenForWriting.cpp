#include "platform/fs/OpenForWriting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool allDigits(const char* name) {
    if (!*name) return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// A small file of /proc, whole; nothing when it can't be read.
std::optional<std::string> readSmall(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 65536) break;
    }
    ::close(fd);
    return text;
}

// The number after `key` at the start of a line of `text`, in `base`.
std::optional<unsigned long long> fieldOf(const std::string& text, const std::string& key, int base) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size(), key) == 0) {
            const std::string value = text.substr(at + key.size(), end - at - key.size());
            char* stop = nullptr;
            const unsigned long long number = std::strtoull(value.c_str(), &stop, base);
            if (stop == value.c_str()) return std::nullopt;
            return number;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// Whether one descriptor of a process is the file, opened for writing.
bool writesTo(const std::string& process, const char* fd, const struct stat& file) {
    const auto info = readSmall(process + "/fdinfo/" + fd);
    if (!info) return false;
    const auto flags = fieldOf(*info, "flags:", 8);
    if (!flags || (*flags & O_ACCMODE) == O_RDONLY) return false;
    // Descriptors of other files are passed by their number alone, where
    // the kernel tells it, so that none of them is looked at.
    if (const auto ino = fieldOf(*info, "ino:", 10); ino && *ino != file.st_ino) return false;
    struct stat st {};
    return ::stat((process + "/fd/" + fd).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

}  // namespace

std::optional<bool> heldOpenForWritingByProcessesSeen(const std::filesystem::path& path) noexcept {
    try {
        struct stat file {};
        if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
        DIR* processes = ::opendir("/proc");
        if (!processes) return std::nullopt;
        bool held = false;
        while (!held) {
            const dirent* process = ::readdir(processes);
            if (!process) break;
            if (!allDigits(process->d_name)) continue;
            const std::string folder = std::string("/proc/") + process->d_name;
            // Another user's process can't be looked into, or has ended.
            DIR* fds = ::opendir((folder + "/fd").c_str());
            if (!fds) continue;
            while (const dirent* fd = ::readdir(fds)) {
                if (allDigits(fd->d_name) && writesTo(folder, fd->d_name, file)) {
                    held = true;
                    break;
                }
            }
            ::closedir(fds);
        }
        ::closedir(processes);
        return held;
    } catch (...) {
        return std::nullopt;  // out of memory
    }
}

std::optional<bool> heldOpenForWriting(const std::filesystem::path& path) noexcept {
    // Non-blocking: a file under another's write lease answers at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EWOULDBLOCK) return true;
        return std::nullopt;
    }
    struct stat st {};
    std::optional<bool> held;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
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
    // No lease to be had (a file system without them, leases turned off, a
    // file of another user): the processes' open files tell instead.
    if (regular && !held) return heldOpenForWritingByProcessesSeen(path);
    return held;
}

}  // namespace platform
