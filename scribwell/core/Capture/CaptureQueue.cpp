/*
 * Runs jobs one at a time on a worker thread that takes them from a map sorted by due time.
 * `async` is a delay of zero and `sync` an `async` that waits, so all work goes through `after`.
 * The mutex guards the jobs and the stopping flag and is released while a job runs.
 */
#include "scribwell/core/Capture/CaptureQueue.h"

#include <exception>
#include <future>

#include "platform/dispatch/ThreadName.h"
#include "platform/fs/StandardError.h"

namespace scribwell {

CaptureQueue::CaptureQueue(std::string label) : label_(std::move(label)), context_(platform::TaskContext::capture()) {}

CaptureQueue::~CaptureQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void CaptureQueue::async(std::function<void()> job) { after(std::chrono::duration<double>(0), std::move(job)); }

void CaptureQueue::after(std::chrono::duration<double> delay, std::function<void()> job) {
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    {
        std::lock_guard lock(mutex_);
        // Once destruction has begun, new jobs are dropped, including those that a finishing job
        // submits.
        if (stopping_) return;
        // The sequence number keeps jobs with the same due time in order of submission.
        jobs_.emplace(std::make_pair(due, sequence_++), std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void CaptureQueue::sync(const std::function<void()>& job) {
    // On the worker itself the job runs at once, ahead of anything queued; waiting there would
    // block the only thread that could run it.
    if (isCurrent()) {
        job();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&] {
        try {
            job();
        } catch (...) {
            // Hands the job's failure to the waiting caller, where `get` throws it again, instead
            // of leaving it to the worker's log line.
            done.set_exception(std::current_exception());
            return;
        }
        done.set_value();
    });
    future.get();
}

bool CaptureQueue::isCurrent() const { return std::this_thread::get_id() == workerID_.load(); }

void CaptureQueue::run() {
    workerID_.store(std::this_thread::get_id());
    // Thread names are limited to 15 characters; keep the distinctive end.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    platform::nameThisThread(name);
    platform::TaskContext::Scope scope(context_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        auto first = jobs_.begin();
        auto now = Clock::now();
        if (first->first.first > now) {
            // The first job is the earliest due, so if it is not due, none is, and the rest can be
            // dropped.
            if (stopping_) return;
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        auto job = std::move(first->second);
        jobs_.erase(first);
        // Unlocked so that the job can itself submit work without deadlock.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            platform::writeStandardError(label_ + ": unexpected failure: " + e.what() + "\n");
        } catch (...) {
            platform::writeStandardError(label_ + ": unexpected failure\n");
        }
        lock.lock();
    }
}

}  // namespace scribwell
