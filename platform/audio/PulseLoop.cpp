#include "platform/audio/PulseLoop.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

// The library's events, as this loop keeps them. An event that is freed is
// marked dead and goes (with its destroy call) once no turn of the loop
// looks at it any more.
struct pa_io_event {
    platform::PulseLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_time_event {
    platform::PulseLoop* loop;
    bool enabled = false;
    // When it is due, on the library's monotonic clock (microseconds), and
    // whether it was given on that clock or on the wall clock.
    pa_usec_t due = 0;
    bool monotonic = false;
    pa_time_event_cb_t callback = nullptr;
    void* userdata = nullptr;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_defer_event {
    platform::PulseLoop* loop;
    bool enabled = true;
    pa_defer_event_cb_t callback = nullptr;
    void* userdata = nullptr;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// The library marks a time on its monotonic clock with this bit of the
// microseconds; any other time is on the wall clock.
constexpr suseconds_t monotonicMark = static_cast<suseconds_t>(1L << 30);

void dueTime(pa_time_event* e, const struct timeval* tv) {
    struct timeval t = *tv;
    e->monotonic = (t.tv_usec & monotonicMark) != 0;
    if (e->monotonic) {
        t.tv_usec &= ~monotonicMark;
        e->due = pa_timeval_load(&t);
        return;
    }
    struct timeval now;
    pa_gettimeofday(&now);
    const pa_usec_t wall = pa_timeval_load(&t), wallNow = pa_timeval_load(&now), monoNow = pa_rtclock_now();
    e->due = wall >= wallNow ? monoNow + (wall - wallNow) : monoNow - std::min(monoNow, wallNow - wall);
}

short pollEvents(pa_io_event_flags_t flags) {
    return static_cast<short>(((flags & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((flags & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0) |
                              ((flags & PA_IO_EVENT_ERROR) ? POLLERR : 0) | ((flags & PA_IO_EVENT_HANGUP) ? POLLHUP : 0));
}

pa_io_event_flags_t ioFlags(short revents) {
    return static_cast<pa_io_event_flags_t>(((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) | ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
                                            ((revents & POLLERR) ? PA_IO_EVENT_ERROR : 0) | ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0));
}

PulseLoop* loopOf(pa_mainloop_api* api) { return static_cast<PulseLoop*>(api->userdata); }

}  // namespace

// The library's calls into the loop. They come with the loop's lock held,
// from its own thread or from another; a change from another thread wakes
// the loop so that its next poll sees it.
struct PulseLoopCalls {
    static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void* userdata) {
        auto* loop = loopOf(api);
        auto* e = new pa_io_event{loop, fd, events, cb, userdata};
        loop->io_.push_back(e);
        loop->changed();
        return e;
    }
    static void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
        if (e->events == events) return;
        e->events = events;
        e->loop->changed();
    }
    static void ioFree(pa_io_event* e) {
        e->dead = true;
        e->loop->anyDead_ = true;
        e->loop->changed();
    }
    static void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; }

    static pa_time_event* timeNew(pa_mainloop_api* api, const struct timeval* tv, pa_time_event_cb_t cb, void* userdata) {
        auto* loop = loopOf(api);
        auto* e = new pa_time_event{loop};
        e->callback = cb;
        e->userdata = userdata;
        if (tv) {
            e->enabled = true;
            dueTime(e, tv);
        }
        loop->times_.push_back(e);
        loop->changed();
        return e;
    }
    static void timeRestart(pa_time_event* e, const struct timeval* tv) {
        e->enabled = tv != nullptr;
        if (tv) dueTime(e, tv);
        e->loop->changed();
    }
    static void timeFree(pa_time_event* e) {
        e->dead = true;
        e->enabled = false;
        e->loop->anyDead_ = true;
    }
    static void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; }

    static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) {
        auto* loop = loopOf(api);
        auto* e = new pa_defer_event{loop};
        e->callback = cb;
        e->userdata = userdata;
        loop->defers_.push_back(e);
        loop->changed();
        return e;
    }
    static void deferEnable(pa_defer_event* e, int enable) {
        if (e->enabled == (enable != 0)) return;
        e->enabled = enable != 0;
        if (e->enabled) e->loop->changed();
    }
    static void deferFree(pa_defer_event* e) {
        e->dead = true;
        e->enabled = false;
        e->loop->anyDead_ = true;
    }
    static void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; }

    static void quit(pa_mainloop_api* api, int) {
        auto* loop = loopOf(api);
        loop->quit_ = true;
        loop->changed();
    }
};

PulseLoop::PulseLoop(Options options) : options_(options), api_(std::make_unique<pa_mainloop_api>()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("cannot create the sound-server event loop");
    api_->userdata = this;
    api_->io_new = &PulseLoopCalls::ioNew;
    api_->io_enable = &PulseLoopCalls::ioEnable;
    api_->io_free = &PulseLoopCalls::ioFree;
    api_->io_set_destroy = &PulseLoopCalls::ioSetDestroy;
    api_->time_new = &PulseLoopCalls::timeNew;
    api_->time_restart = &PulseLoopCalls::timeRestart;
    api_->time_free = &PulseLoopCalls::timeFree;
    api_->time_set_destroy = &PulseLoopCalls::timeSetDestroy;
    api_->defer_new = &PulseLoopCalls::deferNew;
    api_->defer_enable = &PulseLoopCalls::deferEnable;
    api_->defer_free = &PulseLoopCalls::deferFree;
    api_->defer_set_destroy = &PulseLoopCalls::deferSetDestroy;
    api_->quit = &PulseLoopCalls::quit;
}

PulseLoop::~PulseLoop() {
    stop();
    // Whatever the library did not free goes with the loop, its destroy
    // calls made as the library's own loop makes them.
    for (auto* e : io_) e->dead = true;
    for (auto* e : times_) e->dead = true;
    for (auto* e : defers_) e->dead = true;
    anyDead_ = true;
    sweep();
    ::close(wakeFd_);
}

pa_mainloop_api* PulseLoop::api() { return api_.get(); }

bool PulseLoop::start() {
    if (thread_.joinable()) return true;
    {
        std::lock_guard guard(holdMutex_);
        settledAt_ = Clock::now();
        quitting_ = false;
    }
    quit_ = false;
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
    std::lock_guard guard(mutex_);
    while (!quit_) turn();
}

void PulseLoop::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(holdMutex_);
        quitting_ = true;
    }
    holdWake_.notify_all();
    lock();
    quit_ = true;
    changed();
    unlock();
    thread_.join();
    threadId_.store(std::thread::id());
}

void PulseLoop::changed() {
    if (inThread()) return;
    // A loop holding off waits on the condition, not in its poll: it is
    // told there, and the descriptor wakes a poll already under way.
    {
        std::lock_guard guard(holdMutex_);
        changedElsewhere_ = true;
    }
    holdWake_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void PulseLoop::turn() {
    // Deferred work goes first, and alone: the library asks for it to run
    // before the loop looks for anything else.
    bool deferred = false;
    const size_t defers = defers_.size();
    for (size_t i = 0; i < defers && !quit_; ++i) {
        pa_defer_event* e = defers_[i];
        if (e->dead || !e->enabled) continue;
        deferred = true;
        e->callback(api_.get(), e, e->userdata);
    }
    if (deferred) {
        sweep();
        return;
    }

    // What to wait for: the wake-up from other threads, then every live
    // input or output; until the first time that is due.
    std::vector<pollfd> fds;
    std::vector<pa_io_event*> polled;
    fds.reserve(io_.size() + 1);
    polled.reserve(io_.size());
    fds.push_back({wakeFd_, POLLIN, 0});
    for (auto* e : io_) {
        if (e->dead) continue;
        fds.push_back({e->fd, pollEvents(e->events), 0});
        polled.push_back(e);
    }
    int timeout = -1;
    const pa_usec_t now = pa_rtclock_now();
    for (auto* e : times_) {
        if (e->dead || !e->enabled) continue;
        const pa_usec_t left = e->due > now ? e->due - now : 0;
        const int ms = static_cast<int>(std::min<pa_usec_t>((left + 999) / 1000, 1u << 30));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }

    const int ready = poll(fds.data(), fds.size(), timeout);
    if (quit_) return;

    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
    }
    // Times that are due, each once, disabled before its call (it may set
    // itself again).
    const pa_usec_t after = pa_rtclock_now();
    const size_t times = times_.size();
    for (size_t i = 0; i < times && !quit_; ++i) {
        pa_time_event* e = times_[i];
        if (e->dead || !e->enabled || e->due > after) continue;
        e->enabled = false;
        struct timeval tv;
        if (e->monotonic) {
            pa_timeval_store(&tv, e->due);
            tv.tv_usec |= monotonicMark;
        } else {
            struct timeval wallNow;
            pa_gettimeofday(&wallNow);
            const pa_usec_t wall = pa_timeval_load(&wallNow);
            pa_timeval_store(&tv, e->due >= after ? wall + (e->due - after) : wall - std::min(wall, after - e->due));
        }
        e->callback(api_.get(), e, &tv, e->userdata);
    }
    if (ready > 0)
        for (size_t i = 0; i < polled.size() && !quit_; ++i) {
            pa_io_event* e = polled[i];
            const short revents = fds[i + 1].revents;
            if (e->dead || revents == 0) continue;
            e->callback(api_.get(), e, e->fd, ioFlags(revents), e->userdata);
        }
    sweep();
}

void PulseLoop::sweep() {
    if (!anyDead_) return;
    anyDead_ = false;
    auto gone = [this](auto& events) {
        // A destroy call may free other events: collect first, call after.
        std::vector<std::remove_reference_t<decltype(events.front())>> dead;
        std::erase_if(events, [&](auto* e) {
            if (!e->dead) return false;
            dead.push_back(e);
            return true;
        });
        for (auto* e : dead) {
            if (e->destroy) e->destroy(api_.get(), e, e->userdata);
            delete e;
        }
    };
    gone(io_);
    gone(times_);
    gone(defers_);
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

bool PulseLoop::waitUntil(Clock::time_point deadline) {
    {
        std::lock_guard guard(holdMutex_);
        ++waiting_;
    }
    holdWake_.notify_all();
    const bool signalled = answered_.wait_until(mutex_, deadline) == std::cv_status::no_timeout;
    std::lock_guard guard(holdMutex_);
    --waiting_;
    return signalled;
}

bool PulseLoop::inThread() const { return threadId_.load() == std::this_thread::get_id(); }

bool PulseLoop::running() const { return threadId_.load() != std::thread::id() && !quit_; }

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

int PulseLoop::poll(pollfd* fds, unsigned long count, int timeout) {
    // What other threads changed until now is in `fds`: only a change made
    // from here on cuts a hold-off short.
    {
        std::lock_guard guard(holdMutex_);
        changedElsewhere_ = false;
    }
    mutex_.unlock();
    int ready = 0;
    bool drained = true;
    if (options_.gathering.count() > 0 && timeout != 0) {
        // The library takes one message a turn: what is there already is
        // taken at once, turn after turn, and the loop holds off only once
        // nothing is left.
        ready = ::poll(fds, count, 0);
        drained = ready == 0;
        if (drained) {
            const auto held = holdOff(timeout);
            if (timeout > 0) timeout = std::max(0, timeout - static_cast<int>(held.count()));
        }
    }
    if (drained) {
        ready = ::poll(fds, count, timeout);
        if (ready > 0) {
            wakeUps_.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard guard(holdMutex_);
            lastWake_ = Clock::now();
        }
    }
    mutex_.lock();
    return ready;
}

}  // namespace platform
