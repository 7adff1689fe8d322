#pragma once
// The exclusive lock of one session folder, between threads, tasks and
// processes: the platform's lock on the folder itself. It is re-entrant
// within one task (and the tasks it starts), so an operation holding a
// folder may call other locked operations on it without blocking on itself.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/TaskLocal.h"
#include "platform/fs/FileLock.h"

namespace scribwell {

class SessionLock {
public:
    // The standardised absolute paths of the folders the current task holds.
    static platform::TaskLocal<std::set<std::string>>& held();

    // The key of a folder: its absolute path with "." and ".." resolved and
    // no trailing separator.
    static std::string key(const std::filesystem::path& dir);

    // Runs `body` while holding the folder's lock and returns its result; an
    // exception from the body passes on after the lock is released. A folder
    // that is there but can't be opened or locked runs nothing: the
    // platform's FileError ("couldn't open|lock <folder>: <reason>") is
    // thrown. A folder that does not exist runs the body unlocked.
    //
    // While another holds the folder, the window thread (the one marked by
    // platform::LockWait::markWindowThread) waits at most LockWait::moment and
    // then throws platform::LockTimeout: a folder another program keeps
    // locked never holds the windows. Any other thread waits until the lock
    // is free, its task is cancelled or the process ends (both throw
    // platform::CancelledError).
    template <class Body>
    static auto holding(const std::filesystem::path& dir, Body&& body) -> std::invoke_result_t<Body&> {
        Guard guard(dir, std::nullopt);
        return body();
    }

    // As holding, but waits at most `limit` on any thread, for work that is
    // better put off than waited for.
    template <class Body>
    static auto holdingWithin(const std::filesystem::path& dir, std::chrono::milliseconds limit, Body&& body)
        -> std::invoke_result_t<Body&> {
        Guard guard(dir, limit);
        return body();
    }

    // As holding, for a folder held open: the lock of that very folder,
    // wherever it has gone, never of what stands under its name now. Its
    // name is its key within the task.
    template <class Body>
    static auto holding(const platform::OpenFolder& folder, Body&& body) -> std::invoke_result_t<Body&> {
        Guard guard(folder, std::nullopt);
        return body();
    }
    template <class Body>
    static auto holdingWithin(const platform::OpenFolder& folder, std::chrono::milliseconds limit, Body&& body)
        -> std::invoke_result_t<Body&> {
        Guard guard(folder, limit);
        return body();
    }

private:
    class Guard {
    public:
        Guard(const std::filesystem::path& dir, std::optional<std::chrono::milliseconds> limit);
        Guard(const platform::OpenFolder& folder, std::optional<std::chrono::milliseconds> limit);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::optional<platform::FileLock> lock_;
        bool bound_ = false;
        std::set<std::string> previous_;
        // Takes the lock with `take` unless the task holds `dir` already.
        template <class Take>
        void enter(const std::filesystem::path& dir, Take&& take);
    };
};

}  // namespace scribwell
