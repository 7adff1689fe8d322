#pragma once
// The event thread of one sound-server connection: an event loop of ours
// that the sound library runs its connection on, with a lock that other
// threads take before they touch the connection, a signal for the answers
// they wait for, and a way of waking less often while audio streams
// steadily.
//
// A source sends what it captures in small blocks, a hundred a second for a
// monitor of speakers that play with little latency, and each block wakes
// the thread that receives it. Nobody needs a recording's audio that soon:
// once the streams run steadily, the loop lets the blocks gather for a
// moment and takes them all in one wake-up (what is there is taken turn
// after turn; the loop holds off only once nothing is left). It never holds
// back while another thread wants the loop (for a question, a new stream or
// a stop), once another thread changed what it waits for, nor while the
// streams settle: when the loop starts, and after
// `settle()`, which the streams call when they open, move, pause or fail,
// blocks are taken as they come, so the first block of a stream still tells
// when it began.
//
// The library's own loop wakes itself through a pipe whenever a connection
// changes what it waits for, several times for each block it receives; this
// one wakes only for changes made from other threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

// The sound library's types, as its headers name them; only the loop's own
// source includes those headers, so that what includes this one does not.
struct pa_mainloop_api;
struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;
struct pollfd;

namespace platform {

class PulseLoop {
public:
    struct Options {
        // How long blocks may gather before the loop takes them (0: each as
        // it comes).
        std::chrono::milliseconds gathering{0};
        // How long blocks are taken as they come after the loop starts or
        // the streams change.
        std::chrono::milliseconds settling{3000};
    };

    // Throws std::runtime_error when the library cannot make a loop.
    explicit PulseLoop(Options options);
    PulseLoop() : PulseLoop(Options{}) {}
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // The loop as the library's contexts take it.
    pa_mainloop_api* api();
    // Starts the thread; false when the system refused one.
    bool start();
    // Ends the thread and waits for it. Not from the loop's own thread.
    void stop();

    // The loop's lock, held by its thread while it runs callbacks; other
    // threads take it before they touch the connection. It may be taken
    // again by its holder.
    void lock();
    void unlock();
    // Wakes every thread in `wait`; called with the lock held (in callbacks).
    void signal();
    // Gives the lock up until `signal`, then takes it again. Called with the
    // lock held once, never from the loop's own thread.
    void wait();
    // The same, giving up at `deadline`: false when it came first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool inThread() const;
    // The thread runs and is not ending; asked with the lock held.
    bool running() const;

    // The streams changed: take blocks as they come for a while.
    void settle();
    // How often the loop found something to do after it had found nothing
    // (a turn that takes what was already there is not counted); for tests.
    uint64_t wakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

private:
    friend struct PulseLoopCalls;
    void run();
    // One turn: deferred work, else a poll and what it found, and the times
    // that are due.
    void turn();
    // Frees the events the library freed.
    void sweep();
    // Another thread changed what the loop waits for: wake it.
    void changed();
    // Polls without the lock, holding off first while blocks may gather.
    int poll(pollfd* fds, unsigned long count, int timeout);
    // Waits (without the lock) for as long as blocks may still gather
    // before a poll that would wait `timeout` ms; the time it waited.
    std::chrono::milliseconds holdOff(int timeout);
    // Another thread wants the loop, or changed what it waits for since
    // its last poll began (held off with `holdMutex_`).
    bool wanted() const { return wanting_ > 0 || waiting_ > 0 || quitting_ || changedElsewhere_; }

    Options options_;
    std::unique_ptr<pa_mainloop_api> api_;
    // Written by other threads to wake a poll.
    int wakeFd_ = -1;
    // With the lock held:
    std::vector<pa_io_event*> io_;
    std::vector<pa_time_event*> times_;
    std::vector<pa_defer_event*> defers_;
    bool anyDead_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::recursive_mutex mutex_;
    std::condition_variable_any answered_;

    std::mutex holdMutex_;
    std::condition_variable holdWake_;
    int wanting_ = 0;   // threads waiting for the lock
    int waiting_ = 0;   // threads in `wait`
    bool quitting_ = false;
    bool changedElsewhere_ = false;
    std::chrono::steady_clock::time_point settledAt_;
    std::chrono::steady_clock::time_point lastWake_;
    std::atomic<uint64_t> wakeUps_{0};
};

}  // namespace platform
