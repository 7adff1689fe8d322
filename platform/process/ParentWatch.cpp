#include "platform/process/ParentWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// How often the parent is looked at when no process descriptor watches it,
// and how long the end of the watch may wait without an eventfd.
constexpr int lookMs = 100;

int openProcess(int pid) {
#ifdef SYS_pidfd_open
    // Closed on exec by the system: nothing this process runs inherits it.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

ParentWatch::ParentWatch(int parent) {
    if (parent <= 0) return;
    // Opened first, then looked at: while the parent is still ours, the id
    // named it (and not a process that took the id after it) when the
    // descriptor was opened. The parent seen is the program as a whole, the
    // same whichever of its threads started this process.
    parentHandle_ = openProcess(parent);
    if (static_cast<int>(::getppid()) != parent) {
        if (parentHandle_ >= 0) ::close(parentHandle_);
        parentHandle_ = -1;
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::jthread([this, parent](std::stop_token stop) {
        pollfd watched[2] = {{parentHandle_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stop.stop_requested()) {
            // Without either descriptor the parent is looked at now and then.
            const int timeout = watched[0].fd < 0 || watched[1].fd < 0 ? lookMs : -1;
            const int ready = ::poll(watched, 2, timeout);
            if (ready < 0 && errno != EINTR) {
                // Descriptors that can't be waited on: looked at instead.
                watched[0].fd = -1;
                watched[1].fd = -1;
                ::usleep(lookMs * 1000);
            }
            if (stop.stop_requested()) return;
            const bool ended = (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) ||
                               static_cast<int>(::getppid()) != parent;
            // The program is gone: so is the work it asked for.
            if (ended) ::kill(::getpid(), SIGKILL);
        }
    });
}

ParentWatch::~ParentWatch() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        }
        watcher_.join();
    }
    if (parentHandle_ >= 0) ::close(parentHandle_);
    if (wake_ >= 0) ::close(wake_);
}

}  // namespace platform
