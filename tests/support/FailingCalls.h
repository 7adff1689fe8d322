#pragma once
// Runs a piece of work on a thread of its own on which chosen system calls
// are shown to the test first: it answers each with an error number to fail
// the call with, or 0 to let it run. A seccomp filter, whose calls this side
// answers, decides each one, so the work meets a real failing system call
// and needs no hook of its own. The threads the work starts are under the
// same filter.
//
// Where the kernel or a container refuses such a filter, `available()` is
// false and `reason()` says why, for the test to skip with.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class FailingCalls {
public:
    struct Call {
        long number = 0;  // __NR_...
        std::array<uint64_t, 6> args{};
        pid_t thread = 0;  // the caller, for /proc/<thread>/fd
    };
    // The error number to fail `call` with, or 0 to let it run.
    using Decide = std::function<int(const Call& call)>;

    static bool available();
    static std::string reason();

    // Runs `work` with the calls numbered `numbers` shown to `decide`, and
    // waits for it (an exception it throws is thrown here).
    static void run(const std::function<void()>& work, const std::vector<long>& numbers, const Decide& decide);
};

}  // namespace testsupport
