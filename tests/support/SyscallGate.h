#pragma once
// Runs a piece of work on a thread of its own whose chosen system calls the
// kernel hands to this side before it carries them out: each one can be let
// through at once, held until the test lets it go (a disk that stalls or is
// slow), or failed with an error number (a disk that fails). A seccomp filter
// with a user-notification listener does it, so the work meets real system
// calls and needs no hook of its own. Every thread the work starts is under
// the same filter.
//
// Where the kernel or a container refuses such a filter, `available()` is
// false and `reason()` says why, for the test to skip with.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class SyscallGate {
public:
    // One call as the kernel handed it over.
    struct Call {
        long number = 0;
        // The file behind the descriptor in the call's first argument, as
        // /proc names it (empty when there is none).
        std::filesystem::path path;
        // The call's arguments as the kernel saw them (pointers point into
        // this process: the work runs here), and the calling thread.
        std::array<uint64_t, 6> args{};
        pid_t thread = 0;
    };
    // What becomes of it: failed with `error` when that is not 0; otherwise
    // carried out once `ready` says so (at once when there is none). A held
    // call holds only its own thread.
    struct Answer {
        int error = 0;
        std::function<bool()> ready;
    };
    using Decide = std::function<Answer(const Call&)>;

    static bool available();
    static std::string reason();

    // Runs `work` with the calls `numbers` (SYS_...) passed through `decide`,
    // and waits for it; an exception it throws is thrown here. Calls still
    // held when it returns are let through. Threads the work started must
    // have made their last such call by then: after it, the kernel fails
    // them (ENOSYS).
    static void run(const std::vector<long>& numbers, const std::function<void()>& work, const Decide& decide);
};

}  // namespace testsupport
