#pragma once
// Runs a piece of work on a thread of its own on which the kernel fails
// chosen flushes: an fsync or fdatasync of a file or folder that the given
// test accepts returns EIO, every other one goes through. A seccomp filter,
// whose calls this side answers, decides each one, so the work meets a real
// failing system call and needs no hook of its own. The threads the work
// starts are under the same filter.
//
// Where the kernel or a container refuses such a filter, `available()` is
// false and `reason()` says why, for the test to skip with.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class FailingSync {
public:
    using Test = std::function<bool(const std::filesystem::path&)>;

    static bool available();
    static std::string reason();

    // Runs `work` and waits for it (an exception it throws is thrown here).
    // Every flush the work made, in order, with whether it was failed.
    struct Flush {
        std::filesystem::path path;
        bool failed = false;
    };
    static std::vector<Flush> run(const std::function<void()>& work, const Test& fails);
};

}  // namespace testsupport
