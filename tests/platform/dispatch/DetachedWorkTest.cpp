#include "platform/dispatch/DetachedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(DetachedWork, TheEndWaitsForRunningWorkAndOnlyForIt) {
    ASSERT_EQ(platform::DetachedWork::running(), 0);
    EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(0ms));

    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::thread([running = platform::DetachedWork::Token(), &release, &started] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
    }).detach();
    while (!started) std::this_thread::sleep_for(1ms);

    EXPECT_EQ(platform::DetachedWork::running(), 1);
    EXPECT_FALSE(platform::DetachedWork::waitUntilIdle(20ms));
    release = true;
    EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(30s));
    EXPECT_EQ(platform::DetachedWork::running(), 0);
    EXPECT_EQ(platform::finishProcess(7, 0ms), 7);
}

TEST(DetachedWork, AProcessEndingWhileWorkRunsLeavesWithItsStatus) {
    EXPECT_EXIT(
        {
            std::thread([running = platform::DetachedWork::Token()] {
                std::this_thread::sleep_for(1h);
            }).detach();
            std::exit(platform::finishProcess(5, 10ms) + 100);
        },
        ::testing::ExitedWithCode(5), "");
}
