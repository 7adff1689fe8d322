#include "platform/fs/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/FileModes.h"

namespace platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error), error);
}

// 0 when the lock is taken, EWOULDBLOCK while someone else holds it, or why it can't be.
int tryTake(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The turn: flock hands a released lock to nobody in particular, so a holder
// that lets go and takes the lock again straight away (a writer making one
// change after another) can keep a waiter out for as long as it goes on. A
// waiter therefore first takes the turn, a byte lock of the lock file's open
// description (independent of the flock), and only the waiter holding the
// turn reaches for the lock; it gives the turn up once it has the lock. The
// writer that comes back for the lock queues for the turn behind it.
//
// A folder can't carry that byte lock: it is open only for reading, and a
// write lock needs a descriptor open for writing. Its waiters show that they
// wait with a read lock of the same byte instead, which any number may hold
// at once, and one that comes for the lock while another already waits lets
// that one have it first: the holder that comes straight back finds its
// waiter and stands aside until the waiter is through. Copies of the program
// that know no turns on folders still take the folder's flock, as before.
enum class Turn { held, busy, none };

int setTurn(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

Turn tryTakeTurn(int fd) {
    const int error = setTurn(fd, F_WRLCK);
    if (error == 0) return Turn::held;
    if (error == EAGAIN || error == EACCES) return Turn::busy;
    // A descriptor that can't carry a byte lock (a file open only for
    // reading) or a file system without them: the lock alone decides.
    return Turn::none;
}

void leaveTurn(int fd) { setTurn(fd, F_UNLCK); }

// Whether another open description of the folder shows that it waits (the
// descriptor's own read lock does not count); false when that can't be told.
bool anotherWaits(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    int rc;
    do rc = ::fcntl(fd, F_OFD_GETLK, &range);
    while (rc != 0 && errno == EINTR);
    return rc == 0 && range.l_type != F_UNLCK;
}

// How long a waiter defers to another's turn. A turn is held only while
// its holder waits for a lock that is being passed on; one held longer
// belongs to a waiter that is stopped or hung, and stops counting.
constexpr auto turnPatience = 100ms;

// How the takers of a lock take turns.
enum class Turns {
    exclusive,  // a lock file: the turn is a write lock, one waiter at a time
    shown,      // a folder: waiters show themselves with a read lock
};

// Takes the lock of `fd` or closes it (which gives up the turn too) and throws.
void take(int fd, const fs::path& path, const LockWait& wait, Turns kind = Turns::exclusive) {
    auto abandon = [&](auto&& thrower) {
        ::close(fd);
        thrower();
    };
    const bool blocking = !wait.limit && !wait.stop.stop_possible();
    // flock has no time-out: the lock is tried in steps that grow to a few
    // milliseconds, later to a few hundredths of a second, so a stop or the
    // limit is noticed promptly.
    const auto start = std::chrono::steady_clock::now();
    auto pause = 1ms;
    bool turns = true;
    bool inTurn = false;
    // For a folder: whether another waited when this taker came, which it
    // lets go first; and whether this one shows that it waits.
    bool behind = false;
    if (kind == Turns::shown) {
        behind = anotherWaits(fd);
        inTurn = setTurn(fd, F_RDLCK) == 0;
    }
    for (;;) {
        if (kind == Turns::exclusive && turns && !inTurn) {
            switch (tryTakeTurn(fd)) {
                case Turn::held: inTurn = true; break;
                case Turn::none: turns = false; break;
                case Turn::busy: break;
            }
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        bool mayTry;
        if (kind == Turns::exclusive) {
            mayTry = inTurn || !turns || waited >= turnPatience;
        } else {
            // Once the one it found waiting is through, it waits like any other.
            if (behind && (waited >= turnPatience || !anotherWaits(fd))) behind = false;
            mayTry = !behind;
        }
        if (mayTry) {
            int error = 0;
            if (blocking) {
                int rc;
                do rc = ::flock(fd, LOCK_EX);
                while (rc != 0 && errno == EINTR);
                if (rc != 0) error = errno;
            } else {
                error = tryTake(fd);
            }
            if (error == 0) {
                if (inTurn) leaveTurn(fd);
                return;
            }
            if (error != EWOULDBLOCK) abandon([&] { fail("couldn't lock", path, error); });
        }
        if (wait.stop.stop_requested()) abandon([] { throw CancelledError(); });
        if (wait.limit && waited >= *wait.limit)
            abandon([&] {
                throw LockTimeout(path.string() + " stayed locked for " + std::to_string(wait.limit->count()) + " ms",
                                  ETIMEDOUT);
            });
        auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
        if (wait.limit) step = std::min(step, *wait.limit - waited);
        std::this_thread::sleep_for(step);
        // Writers pass a lock on within milliseconds: the first second is
        // tried often enough that the turn goes round promptly; a lock held
        // longer than that is somebody's long work, and is looked at less often.
        pause = std::min(pause * 2, waited < 1s ? 4ms : 40ms);
    }
}

// Opens the lock file without following a link and without waiting (a FIFO
// in its place would hold the open); only a regular file will do. It is
// opened for writing where it may be, since the turn's byte lock needs that;
// a lock file this user may only read still locks, without the turn.
int openLockFile(const fs::path& path, FileLock::Open open) {
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (open != FileLock::Open::existing) flags |= O_CREAT;
    if (open == FileLock::Open::createNew) flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags | O_RDWR, privateFileMode);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), flags | O_RDONLY, privateFileMode);
    if (fd < 0) fail("couldn't open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("couldn't open " + path.string() + ": it is not a regular file", EINVAL);
    }
    return fd;
}
}  // namespace

namespace {
// Made at its first use, so that a mark set while the program's statics are
// made is never reset by their order.
std::atomic<std::thread::id>& windowThread() {
    static std::atomic<std::thread::id> thread{};
    return thread;
}
}  // namespace

void LockWait::markWindowThread(std::thread::id thread) { windowThread() = thread; }

bool LockWait::onWindowThread() { return windowThread().load() == std::this_thread::get_id(); }

FileLock FileLock::onFile(const fs::path& path, LockWait wait, Open open) {
    const int fd = openLockFile(path, open);
    take(fd, path, wait);
    return FileLock(fd);
}

FileLock FileLock::onFolder(const fs::path& dir, LockWait wait) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("couldn't open", dir, errno);
    take(fd, dir, wait, Turns::shown);
    return FileLock(fd);
}

FileLock FileLock::onFolder(const OpenFolder& folder, LockWait wait) {
    if (!folder) fail("couldn't open", folder.path(), folder.errorNumber());
    // A descriptor of its own, so that two locks through one handle still exclude each other.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("couldn't open", folder.path(), errno);
    take(fd, folder.path(), wait, Turns::shown);
    return FileLock(fd);
}

namespace {
// The lock file `name` beneath `folder`, opened through the folder's door.
int openLockFileBeneath(const OpenFolder& folder, std::string_view name, FileLock::Open open) {
    OpenFile file = folder.openForWriting(name, open == FileLock::Open::existing    ? OpenFolder::Write::existing
                                                : open == FileLock::Open::createNew ? OpenFolder::Write::createNew
                                                                                    : OpenFolder::Write::createOrOpen);
    if (!file)
        throw FileError("couldn't open " + (folder.path() / name).string() + ": " + file.reason(), file.errorNumber());
    return file.release();
}

// Whether the lock of `fd` was free and is taken now; a lock held elsewhere
// closes `fd`, and an error closes it and throws.
bool takenOrClosed(int fd, const fs::path& shown);
}  // namespace

FileLock FileLock::onFile(const OpenFolder& folder, std::string_view name, LockWait wait, Open open) {
    const int fd = openLockFileBeneath(folder, name, open);
    take(fd, folder.path() / name, wait);
    return FileLock(fd);
}

std::optional<FileLock> FileLock::tryOnFile(const OpenFolder& folder, std::string_view name, Open open) {
    const int fd = openLockFileBeneath(folder, name, open);
    if (takenOrClosed(fd, folder.path() / name)) return FileLock(fd);
    return std::nullopt;
}

std::optional<FileLock> FileLock::tryOnFile(const fs::path& path, Open open) {
    const int fd = openLockFile(path, open);
    if (takenOrClosed(fd, path)) return FileLock(fd);
    return std::nullopt;
}

namespace {
bool takenOrClosed(int fd, const fs::path& shown) {
    const int error = tryTake(fd);
    if (error == 0) return true;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    fail("couldn't lock", shown, error);
}
}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::release() noexcept {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
