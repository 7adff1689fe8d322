#pragma once
// Runs one outside program to completion: prepared standard input, a time
// limit, a cap on its output and cancellation.
//
// The arguments go straight to exec, never through a shell, so a prompt or a
// meeting text can't change what runs. The three standard streams are
// private files (0600, in a 0700 folder, unnamed as soon as they are open),
// not pipes: a child can't block on a full pipe and its output can be
// measured while it runs. The child leads a process group of its own, and
// stopping it (time limit, output cap, cancellation) stops the whole group.
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace scribwell {

class Subprocess {
public:
    struct Output {
        // The exit code, or the signal number when a signal ended the child.
        int status = 0;
        std::string stdoutData;
        std::string stderrData;
    };

    // Standard output and standard error together grew past `outputLimit`.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { outputTooLarge };
        explicit Failure(Kind kind) : std::runtime_error("output too large"), kind_(kind) {}
        Kind kind() const { return kind_; }
        bool operator==(const Failure& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    static constexpr long long outputLimit = 33554432;  // 32 MiB
    static constexpr double pollInterval = 0.02;
    static constexpr double terminateGrace = 0.25;

    // Blocks until the child ends or is stopped. `executable` is a full path
    // (no search of PATH). Throws platform::NetError(timedOut) when the limit
    // passes, Failure on too much output, platform::CancelledError when
    // `isCancelled` answers true, std::system_error when the child can't be
    // started or the scratch files can't be made. A non-zero exit status is
    // no failure.
    static Output runSync(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::string& input, double timeoutSeconds,
                          const std::function<bool()>& isCancelled = {});

    // The same, cancelled through a stop token.
    static Output run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::string& input, double timeoutSeconds, std::stop_token stop = {});
};

}  // namespace scribwell
