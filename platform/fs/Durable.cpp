#include "platform/fs/Durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/DurableSync.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void durabilityFailure(const std::string& what, const fs::path& path, int err) {
    throw FileError(what + " " + path.string() + ": " + std::strerror(err), err);
}

fs::path folderNaming(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

namespace detail {

int syncPath(const fs::path& path, bool folder) {
    // Non-blocking, so that a FIFO put in the file's place can't hold the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!folder && !S_ISREG(st.st_mode))
        err = EINVAL;
    else if (::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    // A file system that can't flush a folder has nothing more to offer for
    // its entries: what it has done with the rename is all there is.
    if (folder && (err == EINVAL || err == ENOTSUP)) err = 0;
    return err;
}

int syncFolderAt(int dirFd) {
    int err = ::fsync(dirFd) == 0 ? 0 : errno;
    if (err == EBADF) {
        // Opened only to resolve names from: the folder itself is opened now.
        const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        err = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
    }
    return err == EINVAL || err == ENOTSUP ? 0 : err;
}

int syncFolder(const fs::path& folder) { return syncPath(folder, true); }

}  // namespace detail

void makeDurable(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) durabilityFailure("couldn't flush", path, errno);
    const bool folder = S_ISDIR(st.st_mode);
    if (int err = detail::syncPath(path, folder)) durabilityFailure("couldn't flush", path, err);
    // A path that ends in a separator names the folder itself: its parent is one up.
    const fs::path named = path.has_filename() ? path : path.parent_path();
    if (int err = detail::syncFolder(folderNaming(named))) durabilityFailure("couldn't flush the folder of", named, err);
}

void durableReplace(const fs::path& from, const fs::path& to) {
    if (int err = detail::syncPath(from, false)) durabilityFailure("couldn't flush", from, err);
    if (::rename(from.c_str(), to.c_str()) != 0) durabilityFailure("couldn't put in place", to, errno);
    if (int err = detail::syncFolder(folderNaming(to))) durabilityFailure("couldn't flush the folder of", to, err);
}

}  // namespace platform
