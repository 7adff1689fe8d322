#include "platform/fs/Rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"

namespace platform {

namespace {

[[noreturn]] void fail(const std::filesystem::path& from, int err) {
    throw FileError("can't move " + from.filename().string() + ": " + std::strerror(err), err);
}

// For file systems without RENAME_NOREPLACE: a file is linked under the new
// name (which fails when the name is taken) and its old name removed; a
// folder first claims the new name with an exclusive mkdir, then replaces
// that empty folder of its own in one rename.
bool fallback(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) fail(from, errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return false;
            fail(from, errno);
        }
        if (::unlink(from.c_str()) != 0) {
            int err = errno;
            ::unlink(to.c_str());
            fail(from, err);
        }
        return true;
    }
    if (::mkdir(to.c_str(), privateFolderMode) != 0) {
        if (errno == EEXIST) return false;
        fail(from, errno);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::rmdir(to.c_str());
        fail(from, err);
    }
    return true;
}

}  // namespace

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return fallback(from, to);
    fail(from, errno);
}

}  // namespace platform
