#pragma once
// A named serial queue for the capture layer: jobs run one at a time on one
// worker thread, in order of submission, or after a delay. `sync` runs a job
// and waits for it (and for everything queued before it).
//
// The worker thread starts with the first job, so a queue that is never
// used (a track writer that never has to fill a gap) costs no thread.
//
// Jobs run under the task-local bindings (home, environment) of the code
// that created the queue: work posted from the sound server's threads
// belongs to the recording that owns the queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/TaskLocal.h"

namespace scribwell {

class CaptureQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit CaptureQueue(std::string label);
    // Drops delayed jobs that are not due, finishes the due ones, joins.
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    void async(std::function<void()> job);
    void after(std::chrono::duration<double> delay, std::function<void()> job);
    // Must not be called from the queue itself.
    void sync(const std::function<void()>& job);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    platform::TaskContext context_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Ordered by due time, then by submission.
    std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> jobs_;
    uint64_t sequence_ = 0;
    bool stopping_ = false;
    // Started by the first job, under the mutex.
    std::thread worker_;
    std::atomic<std::thread::id> workerID_{};
};

}  // namespace scribwell
