/*
 * Checks that values bound to a thread, such as a number, a stop token or an environment, follow
 * the work started under them, and that queued jobs keep their order and posted ones reach the
 * event loop thread. Results come back through futures, which also carry a job's exception to
 * whoever calls get(). The number is shared by several tests, so each binding lives in a scope
 * that ends with its test or sooner.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/mainloop/MainQueue.h"

namespace {
// Bindings and lookups have to name the same object, so it is one static, made on first use.
platform::TaskLocal<int>& number() {
    static platform::TaskLocal<int> value;
    return value;
}
}  // namespace

TEST(TaskLocal, BindingsFollowTheWorkTheyStartAndNothingElse) {
    EXPECT_EQ(number().get(), 0);
    std::future<int> inside;
    {
        platform::TaskLocal<int>::Binding bind(number(), 7);
        EXPECT_EQ(number().get(), 7);
        // The future is read after both bindings have ended, so the 7 has to be taken along when
        // the task starts, whatever is bound when it runs.
        inside = platform::runAsync([] {
            // Nested: a task started from a task inherits too.
            return platform::runAsync([] { return number().get(); }).get();
        });
        {
            platform::TaskLocal<int>::Binding inner(number(), 8);
            EXPECT_EQ(number().get(), 8);
        }
        EXPECT_EQ(number().get(), 7);
    }
    EXPECT_EQ(inside.get(), 7);
    EXPECT_EQ(number().get(), 0);
    EXPECT_EQ(platform::runAsync([] { return number().get(); }).get(), 0);
}

TEST(TaskLocal, TheCancellationScopeReachesTheWorkItStarts) {
    EXPECT_NO_THROW(platform::throwIfTaskCancelled());  // nothing bound: never cancelled
    std::stop_source source;
    platform::CancellationScope scope(source.get_token());
    // The worker spins until the stop request reaches its inherited token, then throws, and get()
    // rethrows that here.
    auto worker = platform::runAsync([] {
        while (!platform::currentStopToken().stop_requested()) std::this_thread::yield();
        platform::throwIfTaskCancelled();
    });
    EXPECT_NO_THROW(platform::throwIfTaskCancelled());
    source.request_stop();
    EXPECT_THROW(worker.get(), platform::CancelledError);
    EXPECT_THROW(platform::throwIfTaskCancelled(), platform::CancelledError);
}

TEST(TaskLocal, TheEnvironmentScopeReplacesTheProcessEnvironment) {
    ::setenv("SCRIBWELL_TEST_VAR", "process", 1);
    EXPECT_EQ(platform::Environment::get("SCRIBWELL_TEST_VAR"), "process");
    {
        // An empty scope hides the process's variables instead of adding to them, for started
        // tasks as well.
        platform::Environment::Scope scope({});
        EXPECT_EQ(platform::Environment::get("SCRIBWELL_TEST_VAR"), std::nullopt);
        EXPECT_EQ(platform::runAsync([] { return platform::Environment::get("SCRIBWELL_TEST_VAR"); }).get(), std::nullopt);
    }
    EXPECT_EQ(platform::Environment::get("SCRIBWELL_TEST_VAR"), "process");
}

TEST(SerialExecutor, RunsJobsOneAtATimeInOrderWithTheSubmittersContext) {
    platform::SerialExecutor queue("test");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 50; ++i) {
        done.push_back(queue.submit([&, i] {
            // fetch_add returns the count before it, so anything but 0 means another job is still
            // between its add and its sub. The vector has no lock and relies on jobs not
            // overlapping.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        }));
    }
    for (auto& f : done) f.get();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    platform::TaskLocal<int>::Binding bind(number(), 3);
    // 3 from the submitter's binding plus 100 for running on the queue gives 103.
    EXPECT_EQ(queue.submit([&] { return number().get() + (queue.isCurrent() ? 100 : 0); }).get(), 103);
    auto failing = queue.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(MainQueue, JobsFromOtherThreadsRunOnTheEventLoopThread) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::thread::id ranOn;
    bool wasMain = false;
    std::thread worker([&] {
        platform::MainQueue::post([&] {
            ranOn = std::this_thread::get_id();
            wasMain = platform::MainQueue::isMainThread();
            QCoreApplication::quit();
        });
    });
    // A job that is lost ends the loop with 1 after five seconds instead of hanging the test.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wasMain);
}
