#include "platform/fs/OpenFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/fs/DurableSync.h"
#include "platform/fs/StandardError.h"
#include "platform/fs/WriteAll.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// As many links as the kernel follows in one lookup.
constexpr int linkLimit = 40;

std::atomic<BeneathResolution> resolution{BeneathResolution::kernel};

std::string sizeText(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

std::string reasonFor(int err) {
    switch (err) {
    case EXDEV: return "it leads out of its folder";
    case ELOOP: return "its links go round in a loop";
    case ENXIO: return "it is a socket";
    case EISDIR: return "it is a folder";
    default: return std::strerror(err);
    }
}

// What became of an odd file: a reader takes it as missing, a writer leaves it alone.
constexpr const char* takenAsMissing = "is taken as missing";
constexpr const char* notWritten = "is not written";

// Says once per path and outcome, for the life of the process, what was done with an odd file.
void noteOdd(const fs::path& path, const std::string& reason, const char* outcome = takenAsMissing) {
    static std::mutex mutex;
    static std::unordered_set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (told.size() >= 100000) told.clear();
        if (!told.insert(std::string(outcome) + '\0' + path.string()).second) return;
    }
    writeStandardError("file: " + path.string() + " " + outcome + ": " + reason + "\n");
}

// Closes the descriptors a walk holds when it ends.
struct Held {
    std::vector<int> fds;
    ~Held() {
        for (int fd : fds) ::close(fd);
    }
};

// Splits `name` at "/" onto the front of `into`, empty and "." components dropped.
void prepend(std::deque<std::string>& into, std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

// The target of the link `name` in `dirFd`, or nothing (errno set).
std::optional<std::string> linkTarget(int dirFd, const char* name) {
    char buffer[4096];
    ssize_t n = ::readlinkat(dirFd, name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (size_t(n) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(buffer, size_t(n));
}

// The path the folder open as `dirFd` has now, links resolved.
std::optional<std::string> pathOf(int dirFd) {
    char buffer[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, size_t(n));
}

// Where the absolute link target `target` leads, relative to the folder
// open as `dirFd`: nothing when it leads anywhere else.
std::optional<std::string> withinFolder(int dirFd, const std::string& target) {
    auto folder = pathOf(dirFd);
    char buffer[PATH_MAX];
    // Resolving a name opens nothing, so nothing here can wait on a pipe.
    if (!folder || !::realpath(target.c_str(), buffer)) return std::nullopt;
    const std::string_view resolved = buffer;
    if (resolved == *folder) return std::string(".");
    const std::string prefix = *folder == "/" ? *folder : *folder + "/";
    if (!resolved.starts_with(prefix)) return std::nullopt;
    return std::string(resolved.substr(prefix.size()));
}

// Opens `name` beneath `dirFd` with `flags`, one component at a time: every
// component is opened without following a link, a link met on the way is
// read and its target walked in its place, and ".." goes back along the
// folders the walk itself holds, so a folder moved meanwhile can't lead out.
// A target that climbs above the folder is refused with EXDEV, and so is an
// absolute one unless it resolves to a place beneath the folder, from where
// the walk goes on as from the folder itself.
int walkBeneath(int dirFd, std::string_view name, int flags) {
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (name.front() == '/') {
        errno = EXDEV;
        return -1;
    }
    std::deque<std::string> left;
    prepend(left, name);
    Held held;
    int links = 0;
    auto here = [&] { return held.fds.empty() ? dirFd : held.fds.back(); };
    auto follow = [&](const std::string& target) {
        if (++links > linkLimit) {
            errno = ELOOP;
            return false;
        }
        if (target.empty()) {
            errno = ENOENT;
            return false;
        }
        if (target.front() == '/') {
            auto within = withinFolder(dirFd, target);
            if (!within) {
                errno = EXDEV;
                return false;
            }
            for (int fd : held.fds) ::close(fd);
            held.fds.clear();
            prepend(left, *within);
            return true;
        }
        prepend(left, target);
        return true;
    };
    if (left.empty()) return ::openat(dirFd, ".", flags);
    while (!left.empty()) {
        const std::string part = std::move(left.front());
        left.pop_front();
        const bool last = left.empty();
        if (part == "..") {
            if (held.fds.empty()) {
                errno = EXDEV;
                return -1;
            }
            ::close(held.fds.back());
            held.fds.pop_back();
            if (last) return ::openat(here(), ".", flags);
            continue;
        }
        if (last && !(flags & O_PATH)) {
            int fd = ::openat(here(), part.c_str(), flags | O_NOFOLLOW);
            // O_NOFOLLOW refuses a link with ELOOP, or ENOTDIR when a folder is asked for.
            if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
            const int refusal = errno;
            auto target = linkTarget(here(), part.c_str());
            if (!target && errno == EINVAL) errno = refusal;  // not a link after all
            if (!target || !follow(*target)) return -1;
            continue;
        }
        if (last) {
            // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
            int fd = ::openat(here(), part.c_str(), flags | O_NOFOLLOW);
            if (fd < 0) return -1;
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
            auto target = linkTarget(fd, "");
            ::close(fd);
            if (!target || !follow(*target)) return -1;
            continue;
        }
        int fd = ::openat(here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            held.fds.push_back(fd);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            ::close(fd);
            errno = ENOTDIR;
            return -1;
        }
        auto target = linkTarget(fd, "");
        ::close(fd);
        if (!target || !follow(*target)) return -1;
    }
    // The last link led to the folder the walk stands in.
    return ::openat(here(), ".", flags);
}

int openat2Beneath(int dirFd, std::string_view name, int flags) {
    struct open_how how {};
    how.flags = uint64_t(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path(name.empty() ? std::string_view("") : name);
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
        // A rename elsewhere on the file system during the lookup: try again.
        if (fd < 0 && errno == EAGAIN && attempt < 8) continue;
        if (fd < 0 && errno == EINTR) continue;
        return int(fd);
    }
}

// Whether openat2 is refused as a call, whatever it is asked: a kernel
// without it answers ENOSYS, and a sandbox's filter (an older container
// runtime, a seccomp profile) often EPERM or EACCES, the very answers a file
// of its own can give. An open that needs no permission at all tells them
// apart. Asked again at each such answer: a filter holds for some threads
// and not for others.
bool openat2Refused() {
    struct open_how how {};
    how.flags = uint64_t(O_PATH | O_CLOEXEC);
    long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) {
        ::close(int(fd));
        return false;
    }
    return errno == ENOSYS || errno == EPERM || errno == EACCES;
}

// Opens `name` beneath `dirFd` with `flags`, by the kernel where it can.
int openBeneathFd(int dirFd, std::string_view name, int flags) {
    if (resolution.load(std::memory_order_relaxed) == BeneathResolution::kernel) {
        int fd = openat2Beneath(dirFd, name, flags);
        // The kernel refuses every absolute link; the walk takes one that
        // leads back beneath the folder.
        if (fd < 0 && errno == EXDEV) return walkBeneath(dirFd, name, flags);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EACCES)) return fd;
        const int err = errno;
        if (!openat2Refused()) {
            errno = err;
            return -1;
        }
        // No openat2 to be had here: walk from now on.
        resolution.store(BeneathResolution::walk, std::memory_order_relaxed);
    }
    return walkBeneath(dirFd, name, flags);
}

bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Checks what `fd` (just opened, or -1 with errno) is; logs the odd cases under `shown`.
OpenFile settle(int fd, size_t limit, const fs::path& shown, bool log) {
    if (fd < 0) {
        int err = errno;
        if (isMissing(err)) return OpenFile::refused(err, std::strerror(err));
        std::string reason = reasonFor(err);
        if (log) noteOdd(shown, reason);
        return OpenFile::refused(err == ENXIO ? EINVAL : err, std::move(reason));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return OpenFile::refused(err, std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        std::string reason = kindOf(st.st_mode);
        if (log) noteOdd(shown, reason);
        return OpenFile::refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::move(reason));
    }
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        std::string reason = "it is larger than " + sizeText(limit);
        if (log) noteOdd(shown, reason);
        return OpenFile::refused(EFBIG, std::move(reason));
    }
    return OpenFile(fd, st, limit);
}

// The folder that holds the last component of a name written to (the
// folder itself, or one beneath it resolved as a read would be), and that
// component, which is then opened on its own with O_NOFOLLOW and so can't
// lead anywhere else.
struct WriteTarget {
    int dirFd = -1;
    bool owned = false;
    std::string leaf;
    int errorNumber = 0;

    WriteTarget(int folderFd, std::string_view name) {
        if (!name.empty() && name.front() == '/') {
            errorNumber = EXDEV;
            return;
        }
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        const size_t slash = name.rfind('/');
        leaf = std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
        if (leaf.empty() || leaf == "." || leaf == "..") {
            errorNumber = EINVAL;
            return;
        }
        if (slash == std::string_view::npos) {
            dirFd = folderFd;
            return;
        }
        dirFd = openBeneathFd(folderFd, name.substr(0, slash), folderFlags);
        if (dirFd < 0 && errno == EACCES) dirFd = openBeneathFd(folderFd, name.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) errorNumber = errno;
        owned = dirFd >= 0;
    }
    ~WriteTarget() {
        if (owned) ::close(dirFd);
    }
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;
};

// Why the file under a name is not written to, from what the name holds:
// nothing when it is a regular file or missing.
std::optional<std::pair<int, std::string>> oddForWriting(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return std::pair{ELOOP, std::string("it is a link")};
    return std::pair{S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::string(kindOf(st.st_mode))};
}

// A refusal of a write, logged when it is for an odd file.
OpenFile refusedWrite(int err, std::string reason, const fs::path& shown, bool odd) {
    if (odd) noteOdd(shown, reason, notWritten);
    return OpenFile::refused(err, std::move(reason));
}

// Opens the component `leaf` of the folder `dirFd` for writing (see OpenFolder::openForWriting).
OpenFile openLeafForWriting(int dirFd, const std::string& leaf, OpenFolder::Write how, mode_t mode, const fs::path& shown) {
    using Write = OpenFolder::Write;
    // What is there is looked at first: a device is never opened at all.
    struct stat st {};
    const bool there = ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) return refusedWrite(errno, std::strerror(errno), shown, false);
    if (there) {
        if (auto odd = oddForWriting(st)) return refusedWrite(odd->first, odd->second, shown, true);
        if (how == Write::createNew) return refusedWrite(EEXIST, "it is already there", shown, false);
    } else if (how == Write::existing) {
        return refusedWrite(ENOENT, std::strerror(ENOENT), shown, false);
    }
    // Never waiting for a pipe's other end, never following a link, never
    // taking a terminal: what is opened is looked at again before it is used.
    const int base = (how == Write::append ? O_WRONLY | O_APPEND : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    bool made = false;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        // A file made here is known to be made here, and gets its mode exactly.
        if (how != Write::existing) {
            fd = ::openat(dirFd, leaf.c_str(), base | O_CREAT | O_EXCL, mode);
            made = fd >= 0;
            if (fd >= 0 || errno != EEXIST || how == Write::createNew) break;
        }
        fd = ::openat(dirFd, leaf.c_str(), base);
        if (fd >= 0 || errno != ENOENT || how == Write::existing) break;
    }
    if (fd < 0) {
        const int err = errno;
        // Something other than a file took the name meanwhile.
        if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (auto odd = oddForWriting(st)) return refusedWrite(odd->first, odd->second, shown, true);
        if (err == EEXIST) return refusedWrite(EEXIST, "it is already there", shown, false);
        if (err == ELOOP) return refusedWrite(ELOOP, "it is a link", shown, true);
        if (err == ENXIO) return refusedWrite(EINVAL, "it is a named pipe", shown, true);
        if (err == EISDIR) return refusedWrite(EISDIR, "it is a folder", shown, true);
        return refusedWrite(err, std::strerror(err), shown, false);
    }
    auto refuse = [&](int err, std::string reason, bool odd) {
        ::close(fd);
        return refusedWrite(err, std::move(reason), shown, odd);
    };
    if (::fstat(fd, &st) != 0) return refuse(errno, std::strerror(errno), false);
    if (auto odd = oddForWriting(st)) return refuse(odd->first, odd->second, true);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno, std::strerror(errno), false);
    // The umask may have narrowed the mode given to open.
    if (made && ::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::unlinkat(dirFd, leaf.c_str(), 0);
        return refuse(err, std::strerror(err), false);
    }
    if (how == Write::truncate && st.st_size > 0) {
        if (::ftruncate(fd, 0) != 0) return refuse(errno, std::strerror(errno), false);
        st.st_size = 0;
    }
    return OpenFile(fd, st, SIZE_MAX);
}

[[noreturn]] void failWrite(const char* what, const fs::path& shown, int err, const std::string& reason) {
    throw FileError(std::string(what) + " " + shown.string() + ": " + reason, err);
}

}  // namespace

// ----- OpenFile -----------------------------------------------------------------

OpenFile::OpenFile(int fd, const struct stat& status, size_t limit) : fd_(fd), status_(status), limit_(limit) {}

OpenFile OpenFile::refused(int errorNumber, std::string reason) {
    OpenFile out;
    out.errorNumber_ = errorNumber;
    out.reason_ = std::move(reason);
    return out;
}

int OpenFile::truncate(uint64_t size) {
    if (fd_ < 0) return EBADF;
    return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : errno;
}

int OpenFile::readAllAt(void* into, size_t size, uint64_t offset) const {
    if (fd_ < 0) return EBADF;
    auto* p = static_cast<char*>(into);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

int OpenFile::setTimesFrom(const struct stat& status) {
    if (fd_ < 0) return EBADF;
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    return ::futimens(fd_, times) == 0 ? 0 : errno;
}

std::optional<uint64_t> OpenFile::dataBytes() const {
    if (fd_ < 0) return std::nullopt;
    const off_t was = ::lseek(fd_, 0, SEEK_CUR);
    if (was < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    uint64_t held = 0;
    bool asked = true;
    off_t at = 0;
    while (at < st.st_size) {
        const off_t data = ::lseek(fd_, at, SEEK_DATA);
        if (data < 0) {
            // ENXIO: nothing but a hole from here to the end.
            if (errno != ENXIO) asked = false;
            break;
        }
        const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
        if (hole < 0) {
            asked = false;
            break;
        }
        held += uint64_t(std::min<off_t>(hole, st.st_size) - data);
        at = hole;
    }
    ::lseek(fd_, was, SEEK_SET);
    if (!asked) return uint64_t(st.st_size);
    return held;
}

std::optional<struct stat> OpenFile::statusNow() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return st;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      limit_(other.limit_),
      taken_(other.taken_),
      errorNumber_(other.errorNumber_),
      reason_(std::move(other.reason_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
        limit_ = other.limit_;
        taken_ = other.taken_;
        errorNumber_ = other.errorNumber_;
        reason_ = std::move(other.reason_);
    }
    return *this;
}

ssize_t OpenFile::readSome(char* into, size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // One byte past the limit may be asked for, to learn that the file grew.
    size_t room = limit_ - taken_;
    if (room != SIZE_MAX) ++room;
    for (;;) {
        ssize_t n = ::read(fd_, into, std::min(count, room));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        taken_ += size_t(n);
        if (taken_ > limit_) {
            errno = EFBIG;
            return -1;
        }
        return n;
    }
}

FileRead OpenFile::readAll() {
    if (fd_ < 0) return FileRead{std::nullopt, errorNumber_, reason_};
    // The bytes it held when it was opened: files of a meeting are replaced
    // whole, and a log that grows meanwhile is read as it stood. A file that
    // reports no size (as the kernel's own files do) is read to its end.
    const size_t size = size_t(status_.st_size) - std::min(taken_, size_t(status_.st_size));
    const size_t cap = limit_ == SIZE_MAX ? SIZE_MAX : limit_ + 1;
    std::string out;
    out.resize(size);
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (size > 0) break;
            out.resize(std::min(cap, std::max<size_t>(out.size() * 2, have + 4096)));
        }
        ssize_t n = readSome(out.data() + have, out.size() - have);
        if (n < 0) {
            int err = errno;
            return FileRead{std::nullopt, err, err == EFBIG ? "it is larger than " + sizeText(limit_) : std::strerror(err)};
        }
        if (n == 0) break;
        have += size_t(n);
    }
    out.resize(have);
    return FileRead{std::move(out), 0, {}};
}

FileRead OpenFile::readFrom(uint64_t offset) {
    if (fd_ < 0) return FileRead{std::nullopt, errorNumber_, reason_};
    if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) {
        int err = errno;
        return FileRead{std::nullopt, err, std::strerror(err)};
    }
    taken_ = size_t(offset);
    return readAll();
}

int OpenFile::writeAll(std::string_view bytes) { return fd_ < 0 ? EBADF : platform::writeAll(fd_, bytes); }

int OpenFile::writeAllAt(std::string_view bytes, uint64_t offset) {
    return fd_ < 0 ? EBADF : pwriteAll(fd_, bytes.data(), bytes.size(), off_t(offset));
}

int OpenFile::sync() {
    if (fd_ < 0) return EBADF;
    return ::fsync(fd_) == 0 ? 0 : errno;
}

int OpenFile::release() { return std::exchange(fd_, -1); }

// ----- OpenFolder ---------------------------------------------------------------

OpenFolder::OpenFolder(const fs::path& dir) : path_(dir) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), folderFlags);
    // A folder that may be searched but not listed still serves opens.
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) errorNumber_ = errno;
}

int OpenFolder::listingError() const {
    if (fd_ < 0) return errorNumber_;
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno;
    ::close(listing);
    return 0;
}

OpenFolder::OpenFolder(const OpenFolder& parent, std::string_view name) : path_(parent.path_ / name) {
    bool ruledOut = false;
    const Entry* entry = parent.listedEntry(name, ruledOut);
    if (ruledOut || !parent) {
        errorNumber_ = parent ? ENOENT : parent.errorNumber_;
        return;
    }
    if (entry && entry->type != DT_DIR && entry->type != DT_LNK && entry->type != DT_UNKNOWN) {
        errorNumber_ = ENOTDIR;
        return;
    }
    fd_ = openBeneathFd(parent.fd_, name, folderFlags);
    if (fd_ < 0 && errno == EACCES) fd_ = openBeneathFd(parent.fd_, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        errorNumber_ = errno;
        if (!isMissing(errorNumber_)) noteOdd(path_, reasonFor(errorNumber_));
    }
}

OpenFolder OpenFolder::entryOf(const OpenFolder& parent, std::string_view name) {
    OpenFolder out;
    out.path_ = parent.path_ / name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        out.errorNumber_ = EINVAL;
        return out;
    }
    bool ruledOut = false;
    const Entry* entry = parent.listedEntry(name, ruledOut);
    if (ruledOut || !parent) {
        out.errorNumber_ = parent ? ENOENT : parent.errorNumber_;
        return out;
    }
    if (entry && entry->type == DT_LNK) {
        out.errorNumber_ = ELOOP;
        return out;
    }
    if (entry && entry->type != DT_DIR && entry->type != DT_UNKNOWN) {
        out.errorNumber_ = ENOTDIR;
        return out;
    }
    const std::string leaf(name);
    int fd = ::openat(parent.fd_, leaf.c_str(), folderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) {
        // A folder that may be searched but not listed. O_PATH opens a link
        // itself rather than refusing it: only a folder is kept.
        fd = ::openat(parent.fd_, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = -1;
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        }
    }
    // A link, with O_DIRECTORY and O_NOFOLLOW, is refused as ELOOP or ENOTDIR.
    if (fd < 0) {
        out.errorNumber_ = errno;
        if (out.errorNumber_ == ENOTDIR) {
            struct stat st {};
            if (::fstatat(parent.fd_, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) out.errorNumber_ = ELOOP;
        }
        return out;
    }
    out.fd_ = fd;
    return out;
}

OpenFolder OpenFolder::again() const {
    OpenFolder out;
    out.path_ = path_;
    if (fd_ < 0) {
        out.errorNumber_ = errorNumber_ ? errorNumber_ : EBADF;
        return out;
    }
    // "." of the descriptor is the folder itself, not what its name leads
    // to now; a description of its own keeps listings apart.
    int fd = ::openat(fd_, ".", folderFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        out.errorNumber_ = errno;
    else
        out.fd_ = fd;
    return out;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path OpenFolder::reachedThrough() const {
    if (fd_ < 0) return path_;
    const std::filesystem::path held = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
    struct stat there {}, open {};
    if (::stat(held.c_str(), &there) == 0 && ::fstat(fd_, &open) == 0 && there.st_dev == open.st_dev && there.st_ino == open.st_ino)
        return held;
    return path_;
}

std::optional<std::filesystem::path> OpenFolder::whereNow() const {
    if (fd_ < 0) return std::nullopt;
    std::error_code error;
    const std::filesystem::path now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), error);
    struct stat there {}, open {};
    if (error || !now.is_absolute() || ::lstat(now.c_str(), &there) != 0 || ::fstat(fd_, &open) != 0 ||
        !S_ISDIR(there.st_mode) || there.st_dev != open.st_dev || there.st_ino != open.st_ino)
        return std::nullopt;
    return now;
}

bool OpenFolder::isEntryFor(std::string_view name, const OpenFolder& folder) const {
    if (fd_ < 0 || folder.fd_ < 0 || name.empty() || name.find('/') != std::string_view::npos) return false;
    struct stat there {}, held {};
    return ::fstatat(fd_, std::string(name).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folder.fd_, &held) == 0 &&
           S_ISDIR(there.st_mode) && there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      errorNumber_(other.errorNumber_),
      path_(std::move(other.path_)),
      listed_(other.listed_),
      entries_(std::move(other.entries_)) {
    std::lock_guard lock(other.writtenMutex_);
    written_ = std::move(other.written_);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        errorNumber_ = other.errorNumber_;
        path_ = std::move(other.path_);
        listed_ = other.listed_;
        entries_ = std::move(other.entries_);
        std::scoped_lock lock(writtenMutex_, other.writtenMutex_);
        written_ = std::move(other.written_);
    }
    return *this;
}

namespace {

// The entries of the folder open as `fd` but "." and "..", read from its
// current position, by name: false when it can't be listed.
bool listEntries(int fd, std::vector<OpenFolder::Entry>& into) {
    alignas(8) char buffer[16384];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            into.clear();
            return false;
        }
        if (n == 0) break;
        for (long at = 0; at < n;) {
            struct Dirent64 {
                ino64_t ino;
                off64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[];
            };
            auto* e = reinterpret_cast<const Dirent64*>(buffer + at);
            at += e->reclen;
            std::string_view name = e->name;
            if (name == "." || name == "..") continue;
            into.push_back({std::string(name), e->type});
        }
    }
    // By name, so that a name is found without a pass over the whole folder.
    std::sort(into.begin(), into.end(), [](const OpenFolder::Entry& a, const OpenFolder::Entry& b) { return a.name < b.name; });
    return true;
}

}  // namespace

const std::vector<OpenFolder::Entry>& OpenFolder::entries() const {
    if (listed_ != Listed::no) return entries_;
    listed_ = Listed::failed;
    if (fd_ < 0) return entries_;
    if (listEntries(fd_, entries_)) listed_ = Listed::yes;
    return entries_;
}

std::vector<OpenFolder::Entry> OpenFolder::entriesNow() const {
    std::vector<Entry> now;
    if (fd_ < 0) return now;
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return now;
    listEntries(listing, now);
    ::close(listing);
    return now;
}

const OpenFolder::Entry* OpenFolder::listedEntry(std::string_view name, bool& ruledOut) const {
    ruledOut = false;
    if (listed_ != Listed::yes || name.find('/') != std::string_view::npos || name.empty() || name == "." ||
        name == "..")
        return nullptr;
    auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& entry, std::string_view wanted) { return entry.name < wanted; });
    if (at != entries_.end() && at->name == name) return &*at;
    // Made since the listing: the file system tells what it is now.
    std::lock_guard lock(writtenMutex_);
    ruledOut = !written_.contains(name);
    return nullptr;
}

void OpenFolder::noteWritten(std::string_view name) const {
    if (listed_ == Listed::no || name.find('/') != std::string_view::npos) return;
    std::lock_guard lock(writtenMutex_);
    written_.emplace(name);
}

bool OpenFolder::lists(std::string_view name) const {
    entries();
    bool ruledOut = false;
    return listedEntry(name, ruledOut) != nullptr;
}

bool OpenFolder::hasFile(std::string_view name, size_t limit) const {
    bool ruledOut = false;
    const Entry* entry = listedEntry(name, ruledOut);
    if (ruledOut || fd_ < 0) return false;
    if (entry && entry->type == DT_REG) {
        if (limit == SIZE_MAX) return true;
        struct stat st {};
        if (::fstatat(fd_, entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(st.st_mode) && uint64_t(st.st_size) <= limit) return true;
        if (S_ISREG(st.st_mode)) noteOdd(path_ / name, "it is larger than " + sizeText(limit));
        return false;
    }
    if (entry && entry->type != DT_LNK && entry->type != DT_UNKNOWN) {
        noteOdd(path_ / name, entry->type == DT_DIR    ? "it is a folder"
                              : entry->type == DT_FIFO ? "it is a named pipe"
                              : entry->type == DT_SOCK ? "it is a socket"
                                                       : "it is a device");
        return false;
    }
    // A link, or a listing that doesn't say: look at what the name leads to.
    int fd = openBeneathFd(fd_, name, O_PATH | O_CLOEXEC);
    return bool(settle(fd, limit, path_ / name, true));
}

OpenFile OpenFolder::open(std::string_view name, size_t limit) const {
    bool ruledOut = false;
    const Entry* entry = listedEntry(name, ruledOut);
    if (ruledOut) return OpenFile::refused(ENOENT, std::strerror(ENOENT));
    if (fd_ < 0) return OpenFile::refused(errorNumber_, std::strerror(errorNumber_));
    const fs::path shown = path_ / name;
    // What the listing already shows to be odd is not opened at all.
    if (entry && entry->type != DT_REG && entry->type != DT_LNK && entry->type != DT_UNKNOWN) {
        const mode_t mode = entry->type == DT_DIR    ? S_IFDIR
                            : entry->type == DT_FIFO ? S_IFIFO
                            : entry->type == DT_SOCK ? S_IFSOCK
                                                     : S_IFCHR;
        noteOdd(shown, kindOf(mode));
        return OpenFile::refused(S_ISDIR(mode) ? EISDIR : EINVAL, kindOf(mode));
    }
    return settle(openBeneathFd(fd_, name, readFlags), limit, shown, true);
}

FileRead OpenFolder::read(std::string_view name, size_t limit) const { return open(name, limit).readAll(); }

OpenFile OpenFolder::openForWriting(std::string_view name, Write how, mode_t mode) const {
    if (fd_ < 0) return OpenFile::refused(errorNumber_, std::strerror(errorNumber_));
    const fs::path shown = path_ / name;
    WriteTarget target(fd_, name);
    if (target.errorNumber != 0) {
        const int err = target.errorNumber;
        return refusedWrite(err, err == EINVAL ? "it names no file" : reasonFor(err), shown, !isMissing(err) && err != EINVAL);
    }
    if (how != Write::existing) noteWritten(name);
    return openLeafForWriting(target.dirFd, target.leaf, how, mode, shown);
}

void OpenFolder::writeAtomically(std::string_view name, std::string_view bytes, const AtomicWriteOptions& options) const {
    const fs::path shown = path_ / name;
    if (fd_ < 0) failWrite("couldn't replace", shown, errorNumber_, std::strerror(errorNumber_));
    WriteTarget target(fd_, name);
    if (target.errorNumber != 0) {
        const int err = target.errorNumber;
        if (!isMissing(err) && err != EINVAL) noteOdd(shown, reasonFor(err), notWritten);
        failWrite("couldn't replace", shown, err, err == EINVAL ? "it names no file" : reasonFor(err));
    }
    mode_t mode = options.newFileMode;
    struct stat st {};
    if (::fstatat(target.dirFd, target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto odd = oddForWriting(st)) {
            noteOdd(shown, odd->second, notWritten);
            failWrite("couldn't replace", shown, odd->first, odd->second);
        }
        if (options.keepExistingMode) mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        failWrite("couldn't replace", shown, errno, std::strerror(errno));
    }
    noteWritten(name);
    detail::replaceAt(target.dirFd, target.leaf, shown, bytes, mode);
}

void OpenFolder::durableReplace(std::string_view from, std::string_view to) const {
    const fs::path shownFrom = path_ / from;
    const fs::path shownTo = path_ / to;
    if (fd_ < 0) failWrite("couldn't put in place", shownTo, errorNumber_, std::strerror(errorNumber_));
    // The finished file is flushed through a descriptor of its own, opened as any write is.
    OpenFile finished = openForWriting(from, Write::existing);
    if (!finished) failWrite("couldn't flush", shownFrom, finished.errorNumber(), finished.reason());
    if (int err = finished.sync()) failWrite("couldn't flush", shownFrom, err, std::strerror(err));
    WriteTarget source(fd_, from);
    WriteTarget target(fd_, to);
    if (source.errorNumber || target.errorNumber) {
        const int err = source.errorNumber ? source.errorNumber : target.errorNumber;
        failWrite("couldn't put in place", shownTo, err, err == EINVAL ? "it names no file" : reasonFor(err));
    }
    struct stat st {};
    if (::fstatat(target.dirFd, target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        if (auto odd = oddForWriting(st)) {
            noteOdd(shownTo, odd->second, notWritten);
            failWrite("couldn't put in place", shownTo, odd->first, odd->second);
        }
    noteWritten(to);
    if (::renameat(source.dirFd, source.leaf.c_str(), target.dirFd, target.leaf.c_str()) != 0)
        failWrite("couldn't put in place", shownTo, errno, std::strerror(errno));
    if (int err = detail::syncFolderAt(target.dirFd)) failWrite("couldn't flush the folder of", shownTo, err, std::strerror(err));
}

void OpenFolder::makeDurable(std::string_view name) const {
    const fs::path shown = path_ / name;
    OpenFile file = openForWriting(name, Write::existing);
    if (!file) failWrite("couldn't flush", shown, file.errorNumber(), file.reason());
    if (int err = file.sync()) failWrite("couldn't flush", shown, err, std::strerror(err));
    WriteTarget target(fd_, name);
    if (target.errorNumber) failWrite("couldn't flush the folder of", shown, target.errorNumber, reasonFor(target.errorNumber));
    if (int err = detail::syncFolderAt(target.dirFd)) failWrite("couldn't flush the folder of", shown, err, std::strerror(err));
}

int OpenFolder::remove(std::string_view name) const {
    if (fd_ < 0) return errorNumber_;
    WriteTarget target(fd_, name);
    if (target.errorNumber != 0) return target.errorNumber;
    return ::unlinkat(target.dirFd, target.leaf.c_str(), 0) == 0 ? 0 : errno;
}

int OpenFolder::removeFolder(std::string_view name) const {
    if (fd_ < 0) return errorNumber_;
    WriteTarget target(fd_, name);
    if (target.errorNumber != 0) return target.errorNumber;
    return ::unlinkat(target.dirFd, target.leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {
int removeTreeAt(const OpenFolder& parent, std::string_view name, int depth) {
    const auto status = parent.statusOf(name);
    if (!status) return status.errorNumber;
    if (!status.isDirectory()) return parent.remove(name);
    // Deeper than any folder a program makes: left as it is.
    if (depth > 64) return ELOOP;
    const auto folder = OpenFolder::entryOf(parent, name);
    if (!folder) return folder.errorNumber();
    int first = folder.listingError();
    for (const auto& entry : folder.entries())
        if (const int error = removeTreeAt(folder, entry.name, depth + 1); error && error != ENOENT && !first) first = error;
    const int error = parent.removeFolder(name);
    return first ? first : error;
}
}  // namespace

int OpenFolder::removeTree(std::string_view name) const {
    if (fd_ < 0) return errorNumber_;
    // What stands under the name now goes, though another made it after
    // the folder was listed: the kept listing mustn't rule it out.
    if (name.find('/') == std::string_view::npos && statusOf(name)) noteWritten(name);
    return removeTreeAt(*this, name, 0);
}

int OpenFolder::sync() const { return fd_ < 0 ? errorNumber_ : detail::syncFolderAt(fd_); }

int OpenFolder::linkAs(std::string_view name, std::string_view to) const {
    if (fd_ < 0) return errorNumber_;
    WriteTarget source(fd_, name);
    WriteTarget target(fd_, to);
    if (source.errorNumber) return source.errorNumber;
    if (target.errorNumber) return target.errorNumber;
    noteWritten(to);
    return ::linkat(source.dirFd, source.leaf.c_str(), target.dirFd, target.leaf.c_str(), 0) == 0 ? 0 : errno;
}

int OpenFolder::rename(std::string_view from, std::string_view to, bool replace) const {
    if (fd_ < 0) return errorNumber_;
    WriteTarget source(fd_, from);
    WriteTarget target(fd_, to);
    if (source.errorNumber) return source.errorNumber;
    if (target.errorNumber) return target.errorNumber;
    noteWritten(to);
    if (!replace) {
        if (::renameat2(source.dirFd, source.leaf.c_str(), target.dirFd, target.leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // A file system without the flag: looked at first, then moved.
        if (errno != EINVAL) return errno;
        struct stat st {};
        if (::fstatat(target.dirFd, target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    }
    return ::renameat(source.dirFd, source.leaf.c_str(), target.dirFd, target.leaf.c_str()) == 0 ? 0 : errno;
}

int OpenFolder::makeFolder(std::string_view name, mode_t mode) const {
    if (fd_ < 0) return errorNumber_;
    WriteTarget target(fd_, name);
    if (target.errorNumber) return target.errorNumber;
    noteWritten(name);
    if (::mkdirat(target.dirFd, target.leaf.c_str(), mode) != 0) return errno;
    // The umask may have narrowed the mode. The folder is opened without
    // following a link, in case something took its name meanwhile.
    const int made = ::openat(target.dirFd, target.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) return errno;
    const int err = ::fchmod(made, mode) == 0 ? 0 : errno;
    ::close(made);
    return err;
}

namespace {
FileStatus statusBeneath(int fd, int errorNumber, std::string_view name, int flags) {
    struct stat st {};
    if (fd < 0) {
        errno = errorNumber;
        return statusFrom(-1, st);
    }
    WriteTarget target(fd, name);
    if (target.errorNumber) {
        errno = target.errorNumber;
        return statusFrom(-1, st);
    }
    return statusFrom(::fstatat(target.dirFd, target.leaf.c_str(), &st, flags), st);
}
}  // namespace

FileStatus OpenFolder::statusOf(std::string_view name) const {
    return statusBeneath(fd_, errorNumber_, name, AT_SYMLINK_NOFOLLOW);
}

FileStatus OpenFolder::targetStatusOf(std::string_view name) const { return statusBeneath(fd_, errorNumber_, name, 0); }

// ----- Free functions -----------------------------------------------------------

OpenFile openBeneath(const fs::path& dir, std::string_view name, size_t limit) {
    // Only a descriptor to resolve from: the folder itself is not listed.
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        int err = errno;
        return OpenFile::refused(err, std::strerror(err));
    }
    OpenFile out = settle(openBeneathFd(dirFd, name, readFlags), limit, dir / name, true);
    ::close(dirFd);
    return out;
}

FileRead readBeneath(const fs::path& dir, std::string_view name, size_t limit) {
    return openBeneath(dir, name, limit).readAll();
}

std::optional<std::string> readFileBeneath(const fs::path& dir, std::string_view name, size_t limit) {
    return std::move(readBeneath(dir, name, limit).bytes);
}

void writeAtomicallyBeneath(const fs::path& dir, std::string_view name, std::string_view bytes,
                            const AtomicWriteOptions& options) {
    OpenFolder(dir).writeAtomically(name, bytes, options);
}

OpenFile openRegularFile(const fs::path& path, size_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        return OpenFile::refused(err, std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) return OpenFile::refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "it is not a regular file");
    if (uint64_t(st.st_size) > limit) return OpenFile::refused(EFBIG, "it is larger than " + sizeText(limit));
    // Non-blocking, so that a FIFO put in its place meanwhile can't hold the open.
    return settle(::open(path.c_str(), readFlags), limit, path, false);
}

void resolveBeneathBy(BeneathResolution by) { resolution.store(by, std::memory_order_relaxed); }

BeneathResolution beneathResolution() { return resolution.load(std::memory_order_relaxed); }

}  // namespace platform
