/*
 * Starts detached threads with a large stack, and keeps one such thread serving a queue. start()
 * hands name and entry to the new thread through a heap object; post() calls it once, on the first
 * job, and afterwards only queues and signals. Object and thread share the queue, whose mutex
 * guards the jobs and both flags.
 */
#include "scribwell/core/Engines/DedicatedThread.h"

#include <cstring>

namespace scribwell::dedicated_thread_detail {
namespace {
struct Start {
    std::string name;
    std::function<void()> entry;
};

void* threadMain(void* arg) {
    // Takes ownership from start() and frees the entry with its captures when it returns, which
    // can be after the waiting caller already has its result.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Thread names are at most 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    // The entry must not throw: nothing here catches, and an exception leaving a thread ends the
    // program. fulfil() catches what the body throws for that reason.
    start->entry();
    return nullptr;
}
}  // namespace

void start(const std::string& name, std::function<void()> entry) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, DedicatedThread::stackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new Start{"Vesk " + name, std::move(entry)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread exists to take ownership, so the object is freed here.
        delete arg;
        throw std::runtime_error(std::string("couldn't start a thread: ") + std::strerror(rc));
    }
}

}  // namespace scribwell::dedicated_thread_detail

namespace scribwell {

SerialDedicatedThread::SerialDedicatedThread(std::string name) : name_(std::move(name)) {}

SerialDedicatedThread::~SerialDedicatedThread() {
    // The thread holds the queue too: it ends after the jobs still queued
    // (none, since every caller waits for its own).
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->ready.notify_all();
}

void SerialDedicatedThread::post(std::function<void()> job) {
    std::lock_guard lock(queue_->mutex);
    if (!started_) {
        // The lambda holds the queue and not `this`, so the thread can outlive the object. It
        // blocks on the mutex until post() returns, by which time the first job is queued.
        dedicated_thread_detail::start(name_, [queue = queue_] {
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock wait(queue->mutex);
                    queue->ready.wait(wait, [&] { return queue->closed || !queue->jobs.empty(); });
                    // Empty jobs after the wait mean the queue was closed; jobs still queued at
                    // closing are run first.
                    if (queue->jobs.empty()) return;
                    next = std::move(queue->jobs.front());
                    queue->jobs.pop_front();
                }
                // Run with the mutex released, so other callers can queue while a job is busy.
                next();
            }
        });
        // Reached only when the thread was made; after a throw the next post() tries again.
        started_ = true;
    }
    queue_->jobs.push_back(std::move(job));
    queue_->ready.notify_one();
}

}  // namespace scribwell
