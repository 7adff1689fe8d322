#include "platform/process/UsersFileMask.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "platform/dispatch/TaskLocal.h"
#include "platform/fs/FileModes.h"

namespace platform {

namespace {
// Gives the calling thread a mask of its own, then the user's: the mask it
// had, or nothing when the system refused (logged; the thread keeps the
// private mask).
std::optional<mode_t> takeUsersMask(mode_t mask) {
    if (::unshare(CLONE_FS) != 0) {
        const int error = errno;
        std::fprintf(stderr,
                     "process: the system refused a thread a file-creation mask of its own (%s); what the "
                     "program starts gets its private mask instead of the user's\n",
                     std::strerror(error));
        return std::nullopt;
    }
    return ::umask(mask);
}
}  // namespace

void withUsersFileMask(const std::function<void()>& start) {
    const auto mask = usersFileMask();
    if (!mask) {
        start();
        return;
    }
    std::exception_ptr failure;
    std::thread starter([&, context = TaskContext::capture()] {
        TaskContext::Scope scope(context);
        try {
            // The thread's own copy of the folder, root and mask: its mask
            // changes nothing for the other threads.
            takeUsersMask(*mask);
            start();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    starter.join();
    if (failure) std::rethrow_exception(failure);
}

void withUsersFileMaskOnThisThread(const std::function<void()>& start) {
    const auto mask = usersFileMask();
    const auto own = mask ? takeUsersMask(*mask) : std::nullopt;
    if (!own) {
        start();
        return;
    }
    // The thread's own mask, the private one again whatever `start` does.
    try {
        start();
    } catch (...) {
        ::umask(*own);
        throw;
    }
    ::umask(*own);
}

}  // namespace platform
