#include "platform/dispatch/DetachedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/TaskLocal.h"

using namespace std::chrono_literals;

namespace {
platform::TaskLocal<int>& boundNumber() {
    static platform::TaskLocal<int> local;
    return local;
}
}  // namespace

TEST(DetachedWork, RunsUnderTheCallersContextAndIsCountedWhileItRuns) {
    ASSERT_EQ(platform::DetachedWork::running(), 0);
    EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(0ms));

    std::atomic<bool> release{false};
    std::atomic<int> seen{0};
    {
        platform::TaskLocal<int>::Binding bound(boundNumber(), 7);
        platform::DetachedWork::start([&] {
            seen = boundNumber().get();
            while (!release) std::this_thread::sleep_for(1ms);
        });
    }
    while (seen == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(platform::DetachedWork::running(), 1);
    EXPECT_FALSE(platform::DetachedWork::waitUntilIdle(20ms));
    release = true;
    EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(30s));
    EXPECT_EQ(platform::DetachedWork::running(), 0);
}

TEST(DetachedWork, TheEndOfTheProcessStopsTheWorkAndWaitsForItToEnd) {
    // In a child: the end of the process is once per process.
    EXPECT_EXIT(
        {
            std::atomic<bool> ended{false};
            // Work that would run for an hour unless stopped, through its own
            // token and through the task's.
            platform::DetachedWork::start([&](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait_for(lock, stop, 1h, [] { return false; });
                ended = true;
            });
            platform::DetachedWork::start([&] {
                while (!platform::currentStopToken().stop_requested()) std::this_thread::sleep_for(1ms);
            });
            const int status = platform::finishProcess(5);
            // Nothing runs any more once it returns.
            std::exit(ended && platform::DetachedWork::running() == 0 ? status : 1);
        },
        ::testing::ExitedWithCode(5), "");
}

TEST(DetachedWork, TheEndOfTheProcessWaitsForWorkThatIgnoresItsStopOnlyAsLongAsItsBoundAndNamesIt) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            // A body that waits for something that never comes and never
            // looks at its stop, like one stuck on a lock another program holds.
            platform::DetachedWork::start([] {
                for (;;) std::this_thread::sleep_for(1h);
            });
            platform::finishProcess(5, 400ms);
            std::exit(1);  // not reached: the process ends in finishProcess
        },
        ::testing::ExitedWithCode(5),
        "quitting with background work still running:\n  DetachedWorkTest\\.cpp:[0-9]+ in .*"
        "TheEndOfTheProcessWaitsForWorkThatIgnoresItsStop");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// Once the end of the process has a bound, nothing holds it past the bound:
// here a join of a worker that answers nothing for a minute, as a teardown
// joins one that waits on a frozen disk. The process ends at the bound with
// the status given and names the work still running; the earliest bound
// given is the one that holds.
TEST(DetachedWork, AnEndWithABoundEndsAtItsBoundWhateverTheTeardownWaitsFor) {
    EXPECT_EXIT(
        {
            const auto now = std::chrono::steady_clock::now();
            platform::endProcessBy(now + 1h, 3);
            platform::endProcessBy(now + 300ms, 7);
            platform::endProcessBy(now + 2h, 4);
            platform::DetachedWork::start([] {
                for (;;) std::this_thread::sleep_for(1h);
            });
            std::thread stuck([] { std::this_thread::sleep_for(60s); });
            stuck.join();
            std::exit(1);  // not reached: the bound ends the process first
        },
        ::testing::ExitedWithCode(7),
        "quitting at the end of its bound, with background work still running:\n  DetachedWorkTest\\.cpp:[0-9]+ in .*"
        "AnEndWithABoundEndsAtItsBound");
}
