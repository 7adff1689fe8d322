#include "platform/fs/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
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

namespace {
std::string sizeText(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

FileRead refused(int err, std::string reason) { return FileRead{std::nullopt, err, std::move(reason)}; }
FileRead failed(int err) { return refused(err, std::strerror(err)); }
}  // namespace

FileRead readRegularFile(const fs::path& path, size_t limit) {
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "it is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return refused(EFBIG, "it is larger than " + sizeText(limit));
    // Non-blocking, so that a FIFO put in its place meanwhile can't hold the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused(EINVAL, "it is not a regular file");
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return failed(err);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > limit) {  // it grew while being read
            ::close(fd);
            return refused(EFBIG, "it is larger than " + sizeText(limit));
        }
    }
    ::close(fd);
    return FileRead{std::move(out), 0, {}};
}

std::optional<std::string> readFile(const fs::path& path, size_t limit) {
    return std::move(readRegularFile(path, limit).bytes);
}

}  // namespace platform
