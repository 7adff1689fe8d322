#include "platform/audio/PulseLoop.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/mainloop.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace platform {

using Clock = std::chrono::steady_clock;

PulseLoop::PulseLoop(Options options) : options_(options) {
    loop_ = pa_mainloop_new();
    if (!loop_) throw std::runtime_error("cannot create the sound-server event loop");
    pa_mainloop_set_poll_func(loop_, &PulseLoop::poll, this);
}

PulseLoop::~PulseLoop() {
    stop();
    pa_mainloop_free(loop_);
}

pa_mainloop_api* PulseLoop::api() const { return pa_mainloop_get_api(loop_); }

bool PulseLoop::start() {
    if (thread_.joinable()) return true;
    {
        std::lock_guard guard(holdMutex_);
        settledAt_ = Clock::now();
        quitting_ = false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PulseLoop::run() {
    // Signals are the process's to handle, on the threads that wait for them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "sound-events");
    threadId_.store(std::this_thread::get_id());
    mutex_.lock();
    int result = 0;
    pa_mainloop_run(loop_, &result);
    mutex_.unlock();
}

void PulseLoop::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(holdMutex_);
        quitting_ = true;
    }
    holdWake_.notify_all();
    lock();
    pa_mainloop_quit(loop_, 0);
    unlock();
    thread_.join();
    threadId_.store(std::thread::id());
}

void PulseLoop::lock() {
    {
        std::lock_guard guard(holdMutex_);
        ++wanting_;
    }
    holdWake_.notify_all();
    mutex_.lock();
    std::lock_guard guard(holdMutex_);
    --wanting_;
}

void PulseLoop::unlock() { mutex_.unlock(); }

void PulseLoop::signal() { answered_.notify_all(); }

void PulseLoop::wait() {
    {
        std::lock_guard guard(holdMutex_);
        ++waiting_;
    }
    holdWake_.notify_all();
    answered_.wait(mutex_);
    std::lock_guard guard(holdMutex_);
    --waiting_;
}

bool PulseLoop::inThread() const { return threadId_.load() == std::this_thread::get_id(); }

void PulseLoop::settle() {
    std::lock_guard guard(holdMutex_);
    settledAt_ = Clock::now();
}

std::chrono::milliseconds PulseLoop::holdOff(int timeout) {
    using std::chrono::milliseconds;
    // Nothing to hold for a loop that does not gather, or that has work due.
    if (options_.gathering.count() <= 0 || timeout == 0) return milliseconds(0);
    const auto now = Clock::now();
    std::unique_lock guard(holdMutex_);
    if (wanted() || now < settledAt_ + options_.settling) return milliseconds(0);
    auto until = lastWake_ + options_.gathering;
    if (timeout > 0) until = std::min(until, now + milliseconds(timeout));
    if (until <= now) return milliseconds(0);
    holdWake_.wait_until(guard, until, [this] { return wanted(); });
    return std::chrono::duration_cast<milliseconds>(Clock::now() - now);
}

int PulseLoop::poll(pollfd* fds, unsigned long count, int timeout, void* userdata) {
    auto* self = static_cast<PulseLoop*>(userdata);
    self->mutex_.unlock();
    int ready = 0;
    bool drained = true;
    if (self->options_.gathering.count() > 0 && timeout != 0) {
        // The library takes one message a turn: what is there already is
        // taken at once, turn after turn, and the loop holds off only once
        // nothing is left.
        ready = ::poll(fds, count, 0);
        drained = ready == 0;
        if (drained) {
            const auto held = self->holdOff(timeout);
            if (timeout > 0) timeout = std::max(0, timeout - static_cast<int>(held.count()));
        }
    }
    if (drained) {
        ready = ::poll(fds, count, timeout);
        if (ready > 0) {
            self->wakeUps_.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard guard(self->holdMutex_);
            self->lastWake_ = Clock::now();
        }
    }
    self->mutex_.lock();
    return ready;
}

}  // namespace platform
