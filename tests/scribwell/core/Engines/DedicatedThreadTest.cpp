/*
 * Checks two ways to run a callable on a separate named thread: DedicatedThread::run, which takes
 * a name with each call, and SerialDedicatedThread, an object whose calls share one thread. The
 * bodies observe their own thread from inside and return what they saw, so the caller can compare
 * it with its own side. An exception thrown in a body must reach the caller with its type kept.
 */
#include "scribwell/core/Engines/DedicatedThread.h"

#include <gtest/gtest.h>
#include <latch>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>
#include <string>
#include <thread>

using scribwell::DedicatedThread;

TEST(DedicatedThread, RunsTheBodyOnANamedThreadWithALargeStackAndHandsBackItsValue) {
    auto [name, stack, id] = DedicatedThread::run("whisper load", [] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        return std::tuple{std::string(buffer), size, std::this_thread::get_id()};
    });
    // The prefix and its space take 5 bytes, leaving room for 10 of the 12 in "whisper load".
    EXPECT_EQ(name, "Vesk whisper lo");  // thread names hold 15 bytes
    EXPECT_GE(stack, DedicatedThread::stackSize);
    EXPECT_NE(id, std::this_thread::get_id());

    EXPECT_THROW(DedicatedThread::run("gigaam", []() -> int { throw std::invalid_argument("bad"); }), std::invalid_argument);

    // Two calls with one name run at the same time: each body waits for the
    // other, so they must be on two threads (ids alone could be reused).
    std::latch both(2);
    // If the two calls were served in turn, the first would wait here forever, so that failure
    // shows as a hang.
    auto body = [&both] {
        both.arrive_and_wait();
        return std::this_thread::get_id();
    };
    std::thread::id a, b;
    std::thread other([&] { a = DedicatedThread::run("x", body); });
    b = DedicatedThread::run("x", body);
    // The join orders the write to a before the read below.
    other.join();
    EXPECT_NE(a, b);
}

TEST(SerialDedicatedThread, RunsEveryCallOnOneNamedThreadInTurnAndHandsBackValuesAndErrors) {
    std::thread::id first;
    {
        scribwell::SerialDedicatedThread thread("whisper");
        auto [name, stack, id] = thread.run([] {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
            return std::tuple{std::string(buffer), size, std::this_thread::get_id()};
        });
        EXPECT_EQ(name, "Vesk whisper");
        EXPECT_GE(stack, DedicatedThread::stackSize);
        EXPECT_NE(id, std::this_thread::get_id());
        first = id;

        EXPECT_THROW(thread.run([]() -> int { throw std::invalid_argument("bad"); }), std::invalid_argument);
        // A thread-local value set by one call is seen by the next: the same thread.
        thread_local int calls = 0;
        // A thread_local is not captured: the body increments the copy of the thread it runs on,
        // and the caller's copy stays 0.
        thread.run([] { ++calls; });
        EXPECT_EQ(thread.run([] { return calls; }), 1);
        EXPECT_EQ(thread.run([] { return std::this_thread::get_id(); }), first);

        // Callers from several threads are served one after another.
        std::atomic<int> inside{0}, most{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] {
                thread.run([&] {
                    // The increment counts this body in, so two overlapping bodies would record 2.
                    most = std::max(most.load(), ++inside);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    --inside;
                });
            });
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(most.load(), 1);
    }
}
