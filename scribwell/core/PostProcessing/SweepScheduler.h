#pragma once
// Runs a sweep whenever one is asked for, never two at once and each only
// after the transcription queue is idle; requests that arrive while a sweep
// runs fold into exactly one more sweep.
#include <functional>
#include <mutex>
#include <thread>

namespace scribwell {

class SweepScheduler {
public:
    enum class State { idle, waiting, sweeping, sweepingAgain };

    // Both closures run on the scheduler's own worker thread and may block.
    SweepScheduler(std::function<void()> waitForQueue, std::function<void()> sweep);
    // Waits for a sweep in progress (and the one it owes) to end.
    ~SweepScheduler();
    SweepScheduler(const SweepScheduler&) = delete;
    SweepScheduler& operator=(const SweepScheduler&) = delete;

    // Asks for a sweep; returns at once. Callable from any thread.
    void request();
    State state() const;

private:
    void loop();

    mutable std::mutex mutex_;
    State state_ = State::idle;
    std::function<void()> waitForQueue_;
    std::function<void()> sweep_;
    std::mutex threadMutex_;
    std::thread worker_;
};

}  // namespace scribwell
