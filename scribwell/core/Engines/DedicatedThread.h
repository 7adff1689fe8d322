#pragma once
// Runs one long blocking native call (a model load, a decode) on an
// operating-system thread of its own, with an 8 MiB stack, and hands its
// value or error back to the waiting caller. The wait ignores cancellation:
// bodies that must stop early read a flag of their own.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/TaskLocal.h"

namespace scribwell {

namespace dedicated_thread_detail {
// Starts `entry` on a detached thread named "Vesk <name>"; throws when no thread can be made.
void start(const std::string& name, std::function<void()> entry);

// Runs `body` in the task context of its caller and hands what it returns,
// or what it throws, to `promise`.
template <class T, class Body>
void fulfil(std::promise<T>& promise, const platform::TaskContext& context, Body& body) {
    platform::TaskContext::Scope scope(context);
    try {
        if constexpr (std::is_void_v<T>) {
            body();
            promise.set_value();
        } else {
            promise.set_value(body());
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}
}  // namespace dedicated_thread_detail

struct DedicatedThread {
    static constexpr size_t stackSize = 8 * 1024 * 1024;

    template <class Body>
    static auto run(const std::string& name, Body&& body) -> std::invoke_result_t<Body&> {
        using T = std::invoke_result_t<Body&>;
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        dedicated_thread_detail::start(
            name, [promise, context = platform::TaskContext::capture(), body = std::forward<Body>(body)]() mutable {
                dedicated_thread_detail::fulfil(*promise, context, body);
            });
        return future.get();
    }
};

// One such thread kept between calls, running bodies one after another in
// the order they come: for native code whose helper threads belong to the
// thread that calls it (OpenMP's worker pool is made for each calling
// thread), so that a thread of its own per call would start them all again.
// The thread starts with the first call and ends once the object is gone.
class SerialDedicatedThread {
public:
    explicit SerialDedicatedThread(std::string name);
    ~SerialDedicatedThread();
    SerialDedicatedThread(const SerialDedicatedThread&) = delete;
    SerialDedicatedThread& operator=(const SerialDedicatedThread&) = delete;

    template <class Body>
    auto run(Body&& body) -> std::invoke_result_t<Body&> {
        using T = std::invoke_result_t<Body&>;
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, context = platform::TaskContext::capture(), &body]() mutable {
            dedicated_thread_detail::fulfil(*promise, context, body);
        });
        return future.get();
    }

    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool closed = false;
    };

private:
    // Queues `job`, starting the thread on the first call; throws when no
    // thread can be made.
    void post(std::function<void()> job);

    std::string name_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    bool started_ = false;  // guarded by queue_->mutex
};

}  // namespace scribwell
