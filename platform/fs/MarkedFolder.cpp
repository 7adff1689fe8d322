#include "platform/fs/MarkedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

constexpr int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Whether the open folder `fd` is this user's and marked with `mark`.
bool marked(int fd, unsigned mark) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mark;
}

// The maker holds its folder with a read lock of a byte of its own (the
// folder's lock, FileLock, is its flock and the byte before): a folder open
// for reading can carry no other, and any number may hold it, so whether
// one is held is asked, never taken.
struct flock makersByte(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 1;
    range.l_len = 1;
    return range;
}

bool hold(int fd) {
    struct flock range = makersByte(F_RDLCK);
    int rc;
    do rc = ::fcntl(fd, F_OFD_SETLK, &range);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether another description holds `fd`'s folder: its maker.
MarkedFolder::State stateOf(int fd) {
    struct flock range = makersByte(F_WRLCK);
    int rc;
    do rc = ::fcntl(fd, F_OFD_GETLK, &range);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return MarkedFolder::State::none;
    return range.l_type == F_UNLCK ? MarkedFolder::State::left : MarkedFolder::State::held;
}

int openBeneath(const OpenFolder& root, std::string_view name) {
    if (root.fd() < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return -1;
    return ::openat(root.fd(), std::string(name).c_str(), openFlags);
}

}  // namespace

MarkedFolder::~MarkedFolder() { letGo(); }

void MarkedFolder::letGo() {
    // Let go still marked: a folder whose work never got done stays its
    // maker's kind's to remove.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int MarkedFolder::make(const OpenFolder& root, std::string_view name) {
    letGo();
    if (const int err = root.makeFolder(name, mark_)) return err;
    fd_ = openBeneath(root, name);
    // Gone already (another copy took it as left, the moment it was made):
    // the name is passed over as a taken one is.
    if (fd_ < 0) return EEXIST;
    hold(fd_);
    return 0;
}

void MarkedFolder::unmark() {
    if (fd_ < 0) return;
    ::fchmod(fd_, plain_);
    ::close(fd_);
    fd_ = -1;
}

MarkedFolder::State MarkedFolder::of(const OpenFolder& root, std::string_view name, unsigned mark) {
    const int fd = openBeneath(root, name);
    if (fd < 0) return State::none;
    const State state = marked(fd, mark) ? stateOf(fd) : State::none;
    ::close(fd);
    return state;
}

MarkedFolder::State MarkedFolder::of(const OpenFolder& folder, unsigned mark) {
    if (folder.fd() < 0) return State::none;
    const int fd = ::openat(folder.fd(), ".", openFlags & ~O_NOFOLLOW);
    if (fd < 0) return State::none;
    const State state = marked(fd, mark) ? stateOf(fd) : State::none;
    ::close(fd);
    return state;
}

bool MarkedFolder::removeLeft(const OpenFolder& root, std::string_view name, unsigned mark) {
    const int fd = openBeneath(root, name);
    if (fd < 0) return false;
    bool removed = false;
    if (marked(fd, mark) && stateOf(fd) == State::left) removed = root.removeFolder(name) == 0;
    ::close(fd);
    return removed;
}

}  // namespace platform
