#include <gtest/gtest.h>
#include <pulse/mainloop-api.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio/PulseLoop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

template <class Pred>
bool comesTrue(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// What the loop's calls saw, written on its thread.
struct Seen {
    std::atomic<int> times{0}, deferred{0}, inputs{0}, destroyed{0};
    std::atomic<bool> onLoopThread{true};
    PulseLoop* loop = nullptr;
    int fd = -1;
    void where() {
        if (!loop->inThread()) onLoopThread = false;
    }
};

}  // namespace

// The sound library drives its connection through these calls alone: a time
// given on the wall clock fires once and may set itself again, deferred work
// runs until it is switched off, an input reports what it can read, and a
// freed event is destroyed once, after its last call. Everything runs on the
// loop's thread, also when another thread made the change.
TEST(PulseLoop, RunsTheLibrarysTimesDeferredWorkAndInputsOnItsThread) {
    PulseLoop loop;
    ASSERT_TRUE(loop.start());
    pa_mainloop_api* api = loop.api();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Seen seen;
    seen.loop = &loop;
    seen.fd = pipeFds[0];

    auto onTime = [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* userdata) {
        auto* s = static_cast<Seen*>(userdata);
        s->where();
        // Twice in all: the first call sets it again 20 ms on.
        if (++s->times == 1) {
            struct timeval again;
            pa_gettimeofday(&again);
            pa_timeval_add(&again, 20000);
            a->time_restart(e, &again);
        }
    };
    auto onDefer = [](pa_mainloop_api* a, pa_defer_event* e, void* userdata) {
        auto* s = static_cast<Seen*>(userdata);
        s->where();
        if (++s->deferred == 3) a->defer_enable(e, 0);
    };
    auto onInput = [](pa_mainloop_api* a, pa_io_event* e, int fd, pa_io_event_flags_t flags, void* userdata) {
        auto* s = static_cast<Seen*>(userdata);
        s->where();
        if (!(flags & PA_IO_EVENT_INPUT)) return;
        char c;
        if (::read(fd, &c, 1) == 1) ++s->inputs;
        // Freed from its own call: destroyed after it returns.
        if (s->inputs == 2) a->io_free(e);
    };
    auto onDestroy = [](pa_mainloop_api*, pa_io_event*, void* userdata) { ++static_cast<Seen*>(userdata)->destroyed; };

    loop.lock();
    struct timeval soon;
    pa_gettimeofday(&soon);
    pa_timeval_add(&soon, 30000);
    pa_time_event* time = api->time_new(api, &soon, onTime, &seen);
    pa_defer_event* defer = api->defer_new(api, onDefer, &seen);
    pa_io_event* input = api->io_new(api, pipeFds[0], PA_IO_EVENT_INPUT, onInput, &seen);
    api->io_set_destroy(input, onDestroy);
    loop.unlock();

    EXPECT_TRUE(comesTrue([&] { return seen.deferred == 3; }));
    EXPECT_TRUE(comesTrue([&] { return seen.times == 2; }));
    ASSERT_EQ(::write(pipeFds[1], "a", 1), 1);
    EXPECT_TRUE(comesTrue([&] { return seen.inputs == 1; }));
    ASSERT_EQ(::write(pipeFds[1], "b", 1), 1);
    EXPECT_TRUE(comesTrue([&] { return seen.destroyed == 1; }));
    ASSERT_EQ(::write(pipeFds[1], "c", 1), 1);
    // A later input on a pipe of its own is read: had the freed event still
    // been watched, its "c" would have been read first, in the same turn.
    int laterFds[2];
    ASSERT_EQ(::pipe(laterFds), 0);
    std::atomic<int> later{0};
    auto onLater = [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
        char c;
        if (::read(fd, &c, 1) == 1) ++*static_cast<std::atomic<int>*>(userdata);
    };
    loop.lock();
    pa_io_event* next = api->io_new(api, laterFds[0], PA_IO_EVENT_INPUT, onLater, &later);
    loop.unlock();
    ASSERT_EQ(::write(laterFds[1], "d", 1), 1);
    EXPECT_TRUE(comesTrue([&] { return later == 1; }));
    EXPECT_EQ(seen.inputs, 2);
    EXPECT_EQ(seen.times, 2);
    EXPECT_EQ(seen.deferred, 3);
    EXPECT_EQ(seen.destroyed, 1);
    EXPECT_TRUE(seen.onLoopThread);

    loop.lock();
    api->time_free(time);
    api->defer_free(defer);
    api->io_free(next);
    loop.unlock();
    loop.stop();
    for (int fd : {pipeFds[0], pipeFds[1], laterFds[0], laterFds[1]}) ::close(fd);
}

// A thread that waits for an answer gets it from a call on the loop's
// thread, also on a loop that gathers, and stop ends the thread.
TEST(PulseLoop, AWaiterIsAnsweredAndStopEndsTheThread) {
    PulseLoop loop(PulseLoop::Options{.gathering = 40ms, .settling = 0ms});
    ASSERT_TRUE(loop.start());
    pa_mainloop_api* api = loop.api();
    struct Answer {
        PulseLoop* loop;
        bool given = false;
    } answer{&loop};
    loop.lock();
    api->defer_new(
        api,
        [](pa_mainloop_api* a, pa_defer_event* e, void* userdata) {
            auto* answer = static_cast<Answer*>(userdata);
            answer->given = true;
            answer->loop->signal();
            a->defer_free(e);
        },
        &answer);
    while (!answer.given) loop.wait();
    loop.unlock();
    EXPECT_TRUE(answer.given);
    loop.stop();
    EXPECT_FALSE(loop.inThread());
}

// A change made from another thread is taken while the loop holds off for
// gathering blocks, not when the hold-off ends: here blocks may gather for an
// hour, and each of twenty pieces of deferred work switched on from this
// thread still runs. The loop holds off again after each one (it woke for
// the last), and this thread takes the lock sometimes before the loop has
// begun its hold-off, sometimes while it holds off.
TEST(PulseLoop, AChangeFromAnotherThreadEndsAHoldOff) {
    PulseLoop loop(PulseLoop::Options{.gathering = std::chrono::hours(1), .settling = 0ms});
    ASSERT_TRUE(loop.start());
    pa_mainloop_api* api = loop.api();
    std::atomic<int> ran{0};
    auto onDefer = [](pa_mainloop_api* a, pa_defer_event* e, void* userdata) {
        ++*static_cast<std::atomic<int>*>(userdata);
        a->defer_enable(e, 0);
    };
    loop.lock();
    pa_defer_event* work = api->defer_new(api, onDefer, &ran);
    api->defer_enable(work, 0);
    loop.unlock();
    for (int round = 1; round <= 20; ++round) {
        loop.lock();
        api->defer_enable(work, 1);
        loop.unlock();
        ASSERT_TRUE(comesTrue([&] { return ran == round; }, 20000ms)) << "round " << round;
    }
    loop.lock();
    api->defer_free(work);
    loop.unlock();
    loop.stop();
}
