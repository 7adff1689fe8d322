#pragma once
// Starting work on other threads with the caller's task-local bindings, and
// the serial executor that stands in for an actor's queue.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/dispatch/TaskLocal.h"

namespace platform {

// Thrown by work that noticed its stop token.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("cancelled") {}
};

inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancelledError();
}

namespace detail {
TaskLocal<std::stop_token>& taskStopTokenSlot();
}  // namespace detail

// The stop token of the current task, for long computations whose interface
// takes none: the caller binds one around the work, the work checks it with
// `throwIfTaskCancelled`. Tasks started under the binding inherit it.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token) : binding_(detail::taskStopTokenSlot(), std::move(token)) {}

private:
    TaskLocal<std::stop_token>::Binding binding_;
};

// The current task's stop token; one that never stops when none is bound.
inline std::stop_token currentStopToken() { return detail::taskStopTokenSlot().get(); }
inline void throwIfTaskCancelled() { throwIfCancelled(currentStopToken()); }

// Starts `fn` on a new thread under the caller's task context. The thread is
// joined (after a stop request) when the returned object is destroyed.
template <class Fn>
std::jthread spawn(Fn&& fn) {
    return std::jthread([context = TaskContext::capture(), fn = std::forward<Fn>(fn)](std::stop_token token) mutable {
        TaskContext::Scope scope(context);
        if constexpr (std::is_invocable_v<Fn&, std::stop_token>)
            fn(token);
        else
            fn();
    });
}

// Runs `fn` on a new thread under the caller's task context; the future gives
// its result or rethrows its exception.
template <class Fn>
auto runAsync(Fn&& fn) -> std::future<std::invoke_result_t<Fn&>> {
    return std::async(std::launch::async, [context = TaskContext::capture(), fn = std::forward<Fn>(fn)]() mutable {
        TaskContext::Scope scope(context);
        return fn();
    });
}

// One worker thread that runs submitted jobs one at a time, in order: the
// queue of an actor-like object. Jobs run under the task context of their
// submitter. Destruction finishes the queued jobs, then joins the worker.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string name = {});
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <class Fn>
    auto submit(Fn&& fn) -> std::future<std::invoke_result_t<Fn&>> {
        using R = std::invoke_result_t<Fn&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(fn));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Fire and forget; an exception escaping `fn` is written to standard error.
    void post(std::function<void()> fn);

    // Whether the calling thread is this executor's worker.
    bool isCurrent() const;
    const std::string& name() const { return name_; }

private:
    void enqueue(std::function<void()> job);
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<TaskContext, std::function<void()>>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace platform
