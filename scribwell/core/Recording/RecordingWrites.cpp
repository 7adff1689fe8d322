/*
 * Runs handed-over writes one after another on a single thread. The owner and that thread share
 * one state through a shared_ptr: post appends to its queue and wakes the thread, which takes the
 * front write, runs it with the mutex released and counts it finished; drain waits on that count.
 * The destructor only sets a flag and wakes the thread, which leaves once the queue is empty.
 */
#include "scribwell/core/Recording/RecordingWrites.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/TaskLocal.h"
#include "platform/dispatch/ThreadName.h"

namespace scribwell {

struct RecordingWrites::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::pair<platform::TaskContext, std::function<void()>>> writes;
    // Writes handed over and writes finished, counted from the first.
    uint64_t handedOver = 0;
    // A write being run has already left the queue but isn't counted here yet, so an empty queue
    // doesn't mean the work is done.
    uint64_t finished = 0;
    bool ownerGone = false;

    void run(const std::string& name) {
        platform::nameThisThread(name.substr(0, 15));
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !writes.empty() || ownerGone; });
            // The wait ends on an empty queue only when the owner is gone, so writes still queued
            // at that point run first.
            if (writes.empty()) return;
            auto [context, write] = std::move(writes.front());
            writes.pop_front();
            // Released while the write runs, so post can queue more without waiting for the disk.
            lock.unlock();
            {
                platform::TaskContext::Scope scope(context);
                try {
                    write();
                } catch (const std::exception& e) {
                    std::cerr << "a recording's write failed: " << e.what() << "\n";
                } catch (...) {
                    std::cerr << "a recording's write failed\n";
                }
                // What the write held goes before it counts as done.
                write = nullptr;
            }
            lock.lock();
            ++finished;
            done.notify_all();
        }
    }
};

RecordingWrites::RecordingWrites(std::string name) : shared_(std::make_shared<Shared>()) {
    // Counted as the program's own work: the end of the process waits (as
    // long as its bound allows) for writes a slow disk still holds.
    platform::DetachedWork::start([shared = shared_, name = std::move(name)] { shared->run(name); });
}

RecordingWrites::~RecordingWrites() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ownerGone = true;
    }
    shared_->wake.notify_all();
}

void RecordingWrites::post(std::function<void()> write) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->writes.emplace_back(platform::TaskContext::capture(), std::move(write));
        ++shared_->handedOver;
    }
    shared_->wake.notify_all();
}

bool RecordingWrites::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    // Read once under the lock: if 7 are handed over now, an eighth posted meanwhile doesn't
    // lengthen the wait.
    const uint64_t upTo = shared_->handedOver;
    return shared_->done.wait_for(lock, limit, [&] { return shared_->finished >= upTo; });
}

}  // namespace scribwell
