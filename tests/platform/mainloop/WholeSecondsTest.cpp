// Timers of a second or more that fire on the clock's whole seconds, in one
// wake-up of the thread.
#include "platform/mainloop/WholeSeconds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
long long nowMs() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

// A timer and the moments it fired.
struct Watched {
    QTimer timer;
    std::vector<long long> fired;
    long long startedAt = 0;
    Watched() {
        QObject::connect(&timer, &QTimer::timeout, [this] { fired.push_back(nowMs()); });
    }
    void start(std::chrono::milliseconds interval) {
        startedAt = nowMs();
        platform::startOnWholeSeconds(timer, interval);
    }
};

void runFor(int ms) {
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

bool together(long long at, const std::vector<long long>& others) {
    return std::any_of(others.begin(), others.end(), [&](long long t) { return std::llabs(t - at) <= 5; });
}
}  // namespace

TEST(WholeSeconds, TimersStartedAtOtherMomentsFireTogether) {
    int argc = 1;
    char name[] = "whole-seconds-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    Watched first, second, everyOther, odd;
    first.start(std::chrono::seconds(1));
    runFor(300);
    second.start(std::chrono::seconds(1));
    runFor(300);
    everyOther.start(std::chrono::seconds(2));
    odd.start(std::chrono::milliseconds(700));  // not whole seconds: as it is
    runFor(3400);

    ASSERT_GE(first.fired.size(), 2u);
    ASSERT_GE(second.fired.size(), 2u);
    ASSERT_GE(everyOther.fired.size(), 1u);
    for (const Watched* w : {&first, &second}) EXPECT_GE(w->fired.front() - w->startedAt, 1000 - 50);
    EXPECT_GE(everyOther.fired.front() - everyOther.startedAt, 2000 - 100);
    // Each time the later timers fired, the first fired with them.
    for (long long at : second.fired) EXPECT_TRUE(together(at, first.fired)) << at;
    for (long long at : everyOther.fired) EXPECT_TRUE(together(at, first.fired)) << at;
    ASSERT_GE(odd.fired.size(), 3u);
    EXPECT_GE(odd.fired.front() - odd.startedAt, 700 - 35);
}
