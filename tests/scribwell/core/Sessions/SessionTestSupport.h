#pragma once
// Helpers for the session-folder tests: a temporary home with its own
// configuration, and running code in a child process.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TempHome.h"

namespace sessiontest {

// A temporary home bound for the test; `configure` writes its "config.json".
class TestHome {
public:
    TestHome();
    const std::filesystem::path& path() const { return home_.path(); }
    void configure(const std::string& json) const { home_.write(".config/vesk-scribwell/config.json", json); }
    // A recordings root inside the home.
    std::filesystem::path root() const { return home_ / "Recordings"; }

private:
    testsupport::TempHome home_;
};

// Runs `body` in a forked child; its return value becomes the exit status.
pid_t forkChild(const std::function<int()>& body);
// Waits for a child; its exit status, or -1 when it didn't exit normally.
int waitChild(pid_t pid);
// A pid that is certainly not running: a child that has exited and been reaped.
pid_t deadPid();

// A pipe that lets several children start at the same moment.
class StartGate {
public:
    StartGate();
    ~StartGate();
    void waitInChild();  // blocks until `open`
    void open();

private:
    int fds_[2];
};

}  // namespace sessiontest
