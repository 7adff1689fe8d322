// Requests fold into sweeps: never two at once, each after the queue is idle.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "scribwell/core/PostProcessing/SweepScheduler.h"

using namespace scribwell;

namespace {

// A gate the test opens step by step.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int opened = 0;
    int arrived = 0;
    void pass() {
        std::unique_lock lock(mutex);
        int ticket = ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return opened >= ticket; });
    }
    void waitForArrival(int n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return arrived >= n; });
    }
    void open() {
        std::lock_guard lock(mutex);
        ++opened;
        cv.notify_all();
    }
};

TEST(SweepScheduler, RequestsFoldIntoOneFurtherSweep) {
    Gate queue, sweep;
    std::atomic<int> waits{0}, sweeps{0};
    auto scheduler = std::make_unique<SweepScheduler>([&] { ++waits; queue.pass(); }, [&] { ++sweeps; sweep.pass(); });
    EXPECT_EQ(scheduler->state(), SweepScheduler::State::idle);

    scheduler->request();
    scheduler->request();
    scheduler->request();
    queue.waitForArrival(1);
    EXPECT_EQ(scheduler->state(), SweepScheduler::State::waiting);
    queue.open();
    sweep.waitForArrival(1);
    EXPECT_EQ(scheduler->state(), SweepScheduler::State::sweeping);
    scheduler->request();
    scheduler->request();
    EXPECT_EQ(scheduler->state(), SweepScheduler::State::sweepingAgain);
    sweep.open();
    // The extra sweep waits for the queue again.
    queue.waitForArrival(2);
    EXPECT_EQ(sweeps.load(), 1);
    queue.open();
    sweep.waitForArrival(2);
    sweep.open();
    scheduler.reset();  // joins the loop
    EXPECT_EQ(waits.load(), 2);
    EXPECT_EQ(sweeps.load(), 2);
}

TEST(SweepScheduler, IdleAgainAfterTheLastSweep) {
    std::promise<void> first;
    std::atomic<int> sweeps{0};
    SweepScheduler scheduler([] {}, [&] {
        if (++sweeps == 1) first.set_value();
    });
    scheduler.request();
    first.get_future().wait();
    while (scheduler.state() != SweepScheduler::State::idle) std::this_thread::yield();
    scheduler.request();
    while (sweeps.load() < 2) std::this_thread::yield();
    while (scheduler.state() != SweepScheduler::State::idle) std::this_thread::yield();
    EXPECT_EQ(sweeps.load(), 2);
}

}  // namespace
