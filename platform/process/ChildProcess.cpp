/*
 * Starts a program with posix_spawn and follows it until its exit has been collected. The flag
 * collected_ steers everything: while it is false the child is this object's to signal and reap,
 * and once it is true waiting returns at once. Waiting repeats a non-blocking collect until the
 * deadline, and stopping builds on waiting. The destructor kills and reaps a child that nobody
 * collected, unless release has handed it to a background task.
 */
#include "platform/process/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/dispatch/DetachedWork.h"
#include "platform/env/Environment.h"
#include "platform/process/UsersFileMask.h"

namespace platform {

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                           const Options& options)
    : ownGroup_(options.ownProcessGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i)
        if (options.standardStreams[i] >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardStreams[i], i);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // handling; otherwise it might never react to the SIGTERM that stop sends.
    if (ownGroup_) {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Zero makes the child's own pid the group id, which is why a negative pid_ later
        // addresses the whole group.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // All strings are in place before pointers to them are taken; a push_back afterwards could
    // move them and leave envp dangling.
    std::vector<std::string> variables;
    for (const auto& [name, value] : Environment::snapshot()) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    // A program of the user's creates its files with the user's mask.
    withUsersFileMask([&] { rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data()); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno. The throw comes after both
    // destroy calls, since the destructor does not run for a failed constructor.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + executable);
    pid_ = pid;
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
}

ChildProcess::~ChildProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (pid_ > 0 && !collected_) {
        // Never leave a zombie or a running child behind.
        ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
        ::waitpid(pid_, &rawStatus_, 0);
    }
}

bool ChildProcess::tryCollect() {
    if (collected_) return true;
    pid_t r;
    do {
        r = ::waitpid(pid_, &rawStatus_, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is no such child left to collect, so waiting on would never end;
    // rawStatus_ is not filled in by that call.
    if (r == pid_ || (r < 0 && errno == ECHILD)) collected_ = true;
    return collected_;
}

bool ChildProcess::wait(double seconds) {
    if (collected_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (tryCollect()) return true;
        const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // With 0.0004 seconds left the cast gives 0, and the loop would spin without sleeping; the
        // minimum of 1 prevents that.
        const int ms = std::max(1, static_cast<int>(left * 1000));
        // A pidfd becomes readable when the process exits. The result of the poll is not needed,
        // as the loop asks tryCollect again either way.
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            // Without a pidfd nothing wakes the sleep, so short slices keep the delay in noticing
            // an exit to about 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
        }
    }
}

void ChildProcess::stop(double grace) {
    const pid_t target = ownGroup_ ? -pid_ : pid_;
    if (!collected_) {
        ::kill(target, SIGTERM);
        if (!wait(grace)) {
            ::kill(target, SIGKILL);
            while (!collected_) wait(1);
        }
    }
    // Anything the child left running in its group goes too.
    if (ownGroup_) ::kill(target, SIGKILL);
}

int ChildProcess::status() const {
    // Exit codes and signal numbers share one range: an exit with 9 and a death by SIGKILL both
    // give 9.
    if (WIFEXITED(rawStatus_)) return WEXITSTATUS(rawStatus_);
    if (WIFSIGNALED(rawStatus_)) return WTERMSIG(rawStatus_);
    return rawStatus_;
}

void ChildProcess::release() {
    if (collected_) return;
    collected_ = true;  // from here on the background collects it
    // The closure takes a copy of the pid and not the object, which may be gone long before the
    // child ends.
    const pid_t pid = pid_;
    // Nobody waits for it, but its exit must still be collected, or it would
    // stay behind as a zombie. The process does not wait for the child to
    // end: at its own end it stops looking, and the child, running on, is
    // collected by whoever inherits it.
    DetachedWork::start([pid] {
        const std::stop_token ending = DetachedWork::endOfProcess();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) return;
            // Nothing notifies this condition and the predicate is always false, so it serves as a
            // sleep of 200 ms that a stop request cuts short.
            never.wait_for(lock, ending, std::chrono::milliseconds(200), [] { return false; });
            if (ending.stop_requested()) return;
        }
    });
}

}  // namespace platform
