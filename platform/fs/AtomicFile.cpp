/*
 * Replaces files whole by writing a temporary one beside the target and renaming it into place,
 * and reads regular files up to a size limit. A write creates missing parents if asked, settles
 * the mode, opens the folder, and hands its descriptor to the replace step, which resolves both
 * the temporary and the final name from it. Failures are thrown as FileError with the error
 * number, except where an overload reports or drops them.
 */
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env/Randomness.h"
#include "platform/fs/DurableSync.h"
#include "platform/fs/WriteAll.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw FileError(what + " " + path.string() + ": " + std::strerror(err), err);
}

// Shared by the function that makes the names and the one that recognises them; changing it would
// leave older leftovers unrecognised.
constexpr size_t temporaryLetters = 10;
}  // namespace

// Fresh randomness on every call: a generator seeded once would repeat its
// names in forked children.
std::string temporaryNameFor(const std::string& name) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[temporaryLetters];
    fillRandom(bytes, sizeof bytes);
    std::string s = "." + name + ".";
    // Each byte picks one of 36 characters: 200 % 36 = 20 gives 'k'.
    for (unsigned char b : bytes) s += digits[b % 36];
    return s + ".tmp";
}

bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::string head = "." + std::string(name) + ".";
    const std::string_view tail = ".tmp";
    // For "a.txt" the head ".a.txt." has 7 characters, so only entries of 7 + 10 + 4 = 21 can
    // match. This check also keeps head and tail from overlapping in a short entry.
    if (entry.size() != head.size() + temporaryLetters + tail.size()) return false;
    if (!entry.starts_with(head) || !entry.ends_with(tail)) return false;
    for (char c : entry.substr(head.size(), temporaryLetters))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

void createDirectories(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    // Parents come first. The recursion ends at a folder that exists or at the empty parent of a
    // one-part relative path.
    createDirectories(dir.parent_path(), mode);
    // Another process may make the folder after the check above, so EEXIST counts as success.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) fail("couldn't create", dir, errno);
}

void createDirectories(const fs::path& dir, mode_t mode, std::error_code& error) noexcept {
    error.clear();
    try {
        createDirectories(dir, mode);
    } catch (const FileError& e) {
        // The system's error number survives here; other exceptions, such as a failed allocation,
        // become a plain I/O error so that nothing escapes the noexcept.
        error = std::error_code(e.errorNumber(), std::generic_category());
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::io_error);
    }
}

namespace detail {

void replaceAt(int dirFd, const std::string& name, const fs::path& shown, std::string_view bytes, mode_t mode) {
    const fs::path dir = shown.parent_path().empty() ? fs::path(".") : shown.parent_path();
    std::string temp;
    int fd = -1;
    // Only a taken name leads to another try, with a fresh name each time and at most 16 in all;
    // other errors throw at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temporaryNameFor(name);
        // O_EXCL: a name that is taken, even by a link, is never opened.
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) fail("couldn't create", dir / temp, errno);
    }
    if (fd < 0) fail("couldn't create", dir / temp, EEXIST);

    // `err` is passed by value, so the cleanup calls can't overwrite the errno being reported.
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlinkat(dirFd, temp.c_str(), 0);
        fail(what, shown, err);
    };
    // The umask may have narrowed the mode given to open; set it exactly.
    if (::fchmod(fd, mode) != 0) abandon("couldn't set the mode of", errno);
    if (int err = writeAll(fd, bytes)) abandon("couldn't write", err);
    // The data must be on the disk before the rename, or a power cut could leave the target's name
    // on incomplete content.
    if (::fsync(fd) != 0) abandon("couldn't flush", errno);
    // The descriptor is given up even when close reports an error, so this branch only removes the
    // temporary file and doesn't go through `abandon`, which would close it again.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        fail("couldn't write", shown, err);
    }
    // Both names are in the same folder, so the rename replaces the target in one step: a reader
    // opens either the old file or the new one.
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        fail("couldn't replace", shown, err);
    }
    // Make the rename itself durable. The new content is in place by now:
    // a folder that can't be flushed doesn't undo it.
    (void)syncFolderAt(dirFd);
}

}  // namespace detail

void writeFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    if (options.createParents) createDirectories(dir, *options.createParents);

    mode_t mode = options.newFileMode;
    struct stat st {};
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    if (options.keepExistingMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be searched but not listed still takes the file.
    if (dirFd < 0 && errno == EACCES) dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) fail("couldn't create", path, errno);
    try {
        detail::replaceAt(dirFd, path.filename().string(), path, bytes, mode);
    } catch (...) {
        ::close(dirFd);
        throw;
    }
    ::close(dirFd);
}

FileRead readRegularFile(const fs::path& path, size_t limit) { return openRegularFile(path, limit).readAll(); }

// Drops the error number and reason; a caller that has to explain a failure needs readRegularFile.
std::optional<std::string> readFile(const fs::path& path, size_t limit) {
    return std::move(readRegularFile(path, limit).bytes);
}

}  // namespace platform
