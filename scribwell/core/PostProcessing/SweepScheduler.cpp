/*
 * Runs sweeps on a worker thread steered by a four-state machine. A request in the idle state
 * starts the thread; loop then waits for the queue, sweeps, and either goes round again or returns
 * to idle and ends. The state is guarded by mutex_ and the thread handle by threadMutex_, and
 * mutex_ is never held while a closure runs.
 */
#include "scribwell/core/PostProcessing/SweepScheduler.h"

namespace scribwell {

SweepScheduler::SweepScheduler(std::function<void()> waitForQueue, std::function<void()> sweep)
    : waitForQueue_(std::move(waitForQueue)), sweep_(std::move(sweep)) {}

SweepScheduler::~SweepScheduler() {
    // Joining under mutex_ would deadlock, since loop needs that mutex to finish.
    std::lock_guard guard(threadMutex_);
    if (worker_.joinable()) worker_.join();
}

SweepScheduler::State SweepScheduler::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

void SweepScheduler::request() {
    {
        std::lock_guard guard(mutex_);
        switch (state_) {
            case State::idle: state_ = State::waiting; break;
            case State::sweeping: state_ = State::sweepingAgain; return;
            case State::waiting:
            case State::sweepingAgain: return;
        }
    }
    std::lock_guard guard(threadMutex_);
    // A previous loop has set the state to idle and touches nothing after that.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { loop(); });
}

void SweepScheduler::loop() {
    while (true) {
        if (waitForQueue_) waitForQueue_();
        {
            std::lock_guard guard(mutex_);
            state_ = State::sweeping;
        }
        try {
            if (sweep_) sweep_();
        } catch (...) {
            // A sweep that fails must not stop later ones.
        }
        // Checking for an owed sweep and going idle happen under one lock, so a request lands
        // either before, and is seen here, or after, and starts a new thread.
        std::lock_guard guard(mutex_);
        if (state_ == State::sweepingAgain) {
            state_ = State::waiting;
            continue;
        }
        state_ = State::idle;
        return;
    }
}

}  // namespace scribwell
