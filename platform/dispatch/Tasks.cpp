/*
 * Runs queued jobs one at a time on a worker thread, each under the task bindings copied when it
 * was queued. `enqueue` and the destructor change the shared state under the mutex and then wake
 * the worker. The worker takes one job per turn and runs it with the mutex released, so a job can
 * itself queue more.
 */
#include "platform/dispatch/Tasks.h"

#include <cstdio>
#include <string>

#include "platform/text/PrintableText.h"

namespace platform {

TaskLocal<std::stop_token>& detail::taskStopTokenSlot() {
    static TaskLocal<std::stop_token> slot;
    return slot;
}

SerialExecutor::SerialExecutor(std::string name) : name_(std::move(name)) {
    worker_ = std::thread([this] { run(); });
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialExecutor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(TaskContext::capture(), std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::post(std::function<void()> fn) {
    // `run` catches nothing, so an exception leaving a job would end the process; it is caught
    // here, while `submit` keeps it in the future.
    enqueue([fn = std::move(fn), name = name_] {
        try {
            fn();
        } catch (const std::exception& e) {
            // The error may quote a name from outside.
            const std::string what = PrintableText::of(e.what());
            std::fprintf(stderr, "%s: unhandled error: %s\n", name.empty() ? "queue" : name.c_str(), what.c_str());
        } catch (...) {
            std::fprintf(stderr, "%s: unhandled error\n", name.empty() ? "queue" : name.c_str());
        }
    });
}

bool SerialExecutor::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialExecutor::run() {
    for (;;) {
        std::pair<TaskContext, std::function<void()>> job{TaskContext::capture(), nullptr};
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end the loop: jobs still queued at destruction run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        TaskContext::Scope scope(job.first);
        job.second();
    }
}

}  // namespace platform
