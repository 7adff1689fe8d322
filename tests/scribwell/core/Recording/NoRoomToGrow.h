#pragma once
// While one lives, no file of this process grows past `bytes` (as on a full
// disk: a write that would make a file larger fails, and the signal a
// growing file raises is ignored).
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <iostream>

namespace recordingtest {

class NoRoomToGrow {
public:
    explicit NoRoomToGrow(uintmax_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        rlimit full = before_;
        full.rlim_cur = bytes;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    ~NoRoomToGrow() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
        // The limit held for the process's own output too (a file, when the
        // program's output is sent to one): a stream that failed meanwhile
        // writes again, for the tests that read what comes after.
        std::cout.clear();
        std::cerr.clear();
        std::clog.clear();
    }
    NoRoomToGrow(const NoRoomToGrow&) = delete;
    NoRoomToGrow& operator=(const NoRoomToGrow&) = delete;

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace recordingtest
