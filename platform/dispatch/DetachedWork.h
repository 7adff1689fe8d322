#pragma once
// Work on a thread nobody joins (a probe, a download, a model call started
// from a window, the reaping of a hook): it is started here or carries a
// token from here, so it is counted for as long as it runs and is asked to
// stop when the process ends. The end of the process waits for all of it,
// so none meets the teardown of what it uses: the network layer, caches and
// the other objects that live until the process ends.
#include <chrono>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch/Tasks.h"

namespace platform {

class DetachedWork {
public:
    // Counts one thread while it runs: taken before the thread starts and
    // moved into it. A thread that is normally joined and may have to let go
    // of itself (its owner ending on it) carries one too.
    // The work is known by where it was started, which the end of the
    // process names when it does not end in time.
    class Token {
    public:
        explicit Token(std::source_location where = std::source_location::current());
        ~Token();
        Token(Token&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        Token& operator=(Token&&) = delete;

    private:
        unsigned long long id_ = 0;
    };

    // Starts `fn` on a thread of its own under the caller's task context,
    // counted while it runs. `fn` may take a std::stop_token, which is also
    // the task's stop token while it runs (so calls that honour the current
    // task's token, such as an HTTP request or a child process, end early
    // too). It is asked when the process ends and when the caller's own
    // task is cancelled.
    template <class Fn>
    static void start(Fn&& fn, std::source_location where = std::source_location::current()) {
        struct Work {
            TaskContext context;
            std::stop_token caller;
            std::decay_t<Fn> fn;
        };
        std::thread([running = Token(where),
                     work = std::optional<Work>(Work{TaskContext::capture(), currentStopToken(), std::forward<Fn>(fn)})]() mutable {
            {
                TaskContext::Scope scope(work->context);
                std::stop_source own;
                std::stop_callback onEnd(endOfProcess(), [&own] { own.request_stop(); });
                std::stop_callback onCaller(work->caller, [&own] { own.request_stop(); });
                CancellationScope cancellation(own.get_token());
                if constexpr (std::is_invocable_v<std::decay_t<Fn>&, std::stop_token>)
                    work->fn(own.get_token());
                else
                    work->fn();
            }
            // What the work holds goes before the thread stops counting.
            work.reset();
        }).detach();
    }

    // How many counted threads are running now.
    static int running();

    // Where each counted thread running now was started ("File.cpp:12 in
    // <function>"), oldest first.
    static std::vector<std::string> runningNames();

    // Waits until none runs, at most `limit`; true when none runs.
    static bool waitUntilIdle(std::chrono::milliseconds limit);

    // Asks all work started here to stop (and all started from now on).
    static void stopAll();

    // The token that `stopAll` asks.
    static std::stop_token endOfProcess();
};

// The end of the process: asks the detached work to stop and waits until
// every counted thread has ended, then returns `status`. Work still running
// after a few seconds is named on standard error. The wait has a bound:
// work that ignores its stop is named again when the bound has passed, and
// the process then ends at once with `status` (through _Exit, so that no
// teardown of what that work still uses runs under it).
inline constexpr std::chrono::milliseconds finishProcessLimit{10000};
int finishProcess(int status, std::chrono::milliseconds limit = finishProcessLimit);

// Bounds the rest of the process: it ends by `deadline` whatever still runs
// or waits then, its teardown included (a destructor that joins a worker
// which waits on a frozen disk holds it no longer). At the deadline the
// counted work still running is named and the process ends at once with
// `status`, as finishProcess does when its bound has passed. A later call
// can only bring the deadline forward.
void endProcessBy(std::chrono::steady_clock::time_point deadline, int status = 0);

}  // namespace platform
