#include "platform/mainloop/SignalRelay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>

TEST(SignalRelay, ASignalRunsItsHandlerOnTheMainThreadAndTheLatestHandlerWins) {
    int argc = 1;
    char name[] = "signal_relay_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto mainThread = std::this_thread::get_id();
    int first = 0, second = 0;
    bool onMainThread = false;
    platform::SignalRelay::install(SIGUSR2, [&] { ++first; });
    platform::SignalRelay::install(SIGUSR2, [&] {
        ++second;
        onMainThread = std::this_thread::get_id() == mainThread;
    });
    // Sent from another thread, as a signal may arrive on any.
    std::thread([] { ::kill(::getpid(), SIGUSR2); }).join();
    for (QDeadlineTimer deadline(5000); second == 0 && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(onMainThread);
}
