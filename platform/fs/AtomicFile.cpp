#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env/Randomness.h"
#include "platform/fs/DurableSync.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw FileError(what + " " + path.string() + ": " + std::strerror(err), err);
}

// Fresh randomness on every call: a generator seeded once would repeat its
// names in forked children.
std::string randomSuffix() {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[10];
    fillRandom(bytes, sizeof bytes);
    std::string s;
    for (unsigned char b : bytes) s += digits[b % 36];
    return s;
}
}  // namespace

void createDirectories(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    createDirectories(dir.parent_path(), mode);
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) fail("couldn't create", dir, errno);
}

void createDirectories(const fs::path& dir, mode_t mode, std::error_code& error) noexcept {
    error.clear();
    try {
        createDirectories(dir, mode);
    } catch (const FileError& e) {
        error = std::error_code(e.errorNumber(), std::generic_category());
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::io_error);
    }
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    if (options.createParents) createDirectories(dir, *options.createParents);

    mode_t mode = options.newFileMode;
    struct stat st {};
    if (options.keepExistingMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / ("." + path.filename().string() + "." + randomSuffix() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) fail("couldn't create", temp, errno);
    }
    if (fd < 0) fail("couldn't create", temp, EEXIST);

    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(what, path, err);
    };
    // The umask may have narrowed the mode given to open; set it exactly.
    if (::fchmod(fd, mode) != 0) abandon("couldn't set the mode of", errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("couldn't write", errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) abandon("couldn't flush", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("couldn't write", path, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("couldn't replace", path, err);
    }
    // Make the rename itself durable. The new content is in place by now:
    // a folder that can't be flushed doesn't undo it.
    (void)detail::syncFolder(dir);
}

FileRead readRegularFile(const fs::path& path, size_t limit) { return openRegularFile(path, limit).readAll(); }

std::optional<std::string> readFile(const fs::path& path, size_t limit) {
    return std::move(readRegularFile(path, limit).bytes);
}

}  // namespace platform
