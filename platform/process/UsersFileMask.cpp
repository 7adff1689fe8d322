#include "platform/process/UsersFileMask.h"

#include <sched.h>
#include <sys/stat.h>

#include <exception>
#include <thread>

#include "platform/dispatch/TaskLocal.h"
#include "platform/fs/FileModes.h"

namespace platform {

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
            if (::unshare(CLONE_FS) == 0) ::umask(*mask);
            start();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    starter.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace platform
