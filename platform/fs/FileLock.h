#pragma once
// The program's one lock between processes and between threads: an advisory
// flock on a lock file beside the data it guards, or on a folder itself.
// Every lock holds a descriptor of its own, so two threads of one process
// exclude each other just as two processes do, and a lock goes with the
// process that holds it. A lock that can't be taken is never treated as
// held: taking it throws. Waiters take turns: one that was waiting when the
// lock was let go gets it before a holder that comes straight back for it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"

namespace platform {

// How long to wait while someone else holds the lock. Every taking of a
// lock names its wait: another program (a sync tool, a backup, a second
// copy) may hold a lock for as long as it likes.
struct LockWait {
    // None: until the lock is free or `stop` is asked.
    std::optional<std::chrono::milliseconds> limit;
    std::stop_token stop;

    // The longest wait of a thread that must stay responsive (the window
    // thread, the start-up): long enough for another writer to finish one
    // replace-and-sync of a small file, short enough not to be seen as a
    // stall. What it could not lock is that thread's to put off.
    static constexpr std::chrono::milliseconds moment{200};

    static LockWait forever(std::stop_token stop = {}) { return {std::nullopt, std::move(stop)}; }
    static LockWait atMost(std::chrono::milliseconds limit, std::stop_token stop = {}) {
        return {limit, std::move(stop)};
    }
    static LockWait briefly() { return atMost(moment); }

    // The window thread: the application marks the thread of its event loop
    // when it starts, and the locks whose wait depends on the thread wait
    // only a moment there.
    static void markWindowThread(std::thread::id thread = std::this_thread::get_id());
    static bool onWindowThread();
};

// A wait that ran out: someone else held the lock all along.
class LockTimeout : public FileError {
public:
    using FileError::FileError;
};

class FileLock {
public:
    enum class Open {
        createIfMissing,  // a missing lock file is made, private
        existing,         // only a lock file that is there
        createNew,        // a new lock file: none may be there yet
    };

    // Takes the lock file `path`; anything but a regular file in its place
    // (a symbolic link, a FIFO) is refused. Throws FileError ("couldn't open
    // <path>: <reason>", "couldn't lock <path>: <reason>"), LockTimeout
    // ("<path> stayed locked for <n> ms"), or CancelledError when the wait's
    // stop is asked.
    static FileLock onFile(const std::filesystem::path& path, LockWait wait, Open open = Open::createIfMissing);

    // Takes the lock of the folder `dir` itself. Throws as onFile.
    static FileLock onFolder(const std::filesystem::path& dir, LockWait wait);
    // The same for a folder held open, and for the lock file `name` beneath
    // it, opened as the folder's writes are (never through a link, never
    // waiting on a pipe). Throws as onFile.
    static FileLock onFolder(const OpenFolder& folder, LockWait wait);
    static FileLock onFile(const OpenFolder& folder, std::string_view name, LockWait wait,
                           Open open = Open::createIfMissing);

    // Takes the lock file's lock when nobody holds it; nothing when someone
    // does. Throws FileError as onFile.
    static std::optional<FileLock> tryOnFile(const std::filesystem::path& path, Open open = Open::createIfMissing);
    // The same for the lock file `name` beneath the folder's handle.
    static std::optional<FileLock> tryOnFile(const OpenFolder& folder, std::string_view name,
                                             Open open = Open::createIfMissing);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // Lets go of the lock now (the destructor does otherwise).
    void release() noexcept;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
