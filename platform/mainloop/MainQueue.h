#pragma once
// The main queue: work that must run on the thread of the application's
// event loop (controller state, windows, timers).
#include <functional>
#include <future>
#include <type_traits>

namespace platform {

class MainQueue {
public:
    // Queues `fn` to run on the main thread under the caller's task context.
    // Safe from any thread, including a signal-watching thread. Without a
    // QCoreApplication the job waits in a process-wide list until `drain`
    // (command-line subcommands and tests that run no event loop).
    static void post(std::function<void()> fn);

    // Runs `fn` on the main thread and waits for it (runs inline when called
    // on the main thread).
    template <class Fn>
    static auto sync(Fn&& fn) -> std::invoke_result_t<Fn&> {
        using R = std::invoke_result_t<Fn&>;
        if (isMainThread()) return fn();
        std::packaged_task<R()> task(std::forward<Fn>(fn));
        auto future = task.get_future();
        post([&task] { task(); });
        return future.get();
    }

    static bool isMainThread();

    // Runs the jobs queued while there was no application object.
    static void drain();
};

}  // namespace platform
