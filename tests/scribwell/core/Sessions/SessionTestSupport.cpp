/*
 * Runs test code in forked children, collects their exit status and holds them at a pipe until the
 * parent releases them together. Parent and child share a gate's pipe only if the gate is built
 * before the fork.
 */
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>

namespace sessiontest {
namespace fs = std::filesystem;

TestHome::TestHome() { fs::create_directories(root()); }

pid_t forkChild(const std::function<int()>& body) {
    // Output still buffered here would be copied into the child and printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child failed: %s\n", e.what());
        } catch (...) {
        }
        // `_exit` doesn't flush stdio, so the child's output would be lost without this.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t deadPid() {
    pid_t pid = forkChild([] { return 0; });
    waitChild(pid);
    return pid;
}

StartGate::StartGate() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

StartGate::~StartGate() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
}

// While the child holds its own copy of the write end, `read` can't report end of file.
void StartGate::waitInChild() {
    ::close(fds_[1]);
    fds_[1] = -1;
    char c;
    while (::read(fds_[0], &c, 1) < 0) {
    }
}

void StartGate::open() {
    // Closing the write end wakes every reader at once.
    ::close(fds_[1]);
    fds_[1] = -1;
}

}  // namespace sessiontest
