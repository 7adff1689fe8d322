#include "platform/mainloop/SignalRelay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <cstdlib>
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

namespace {
// Runs an application's event loop to its end with a handler for SIGTERM
// and SIGUSR2, as the program does; nobody reads the relay afterwards.
void runLoopToItsEnd(bool& handled) {
    int argc = 1;
    char name[] = "signal_relay_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::SignalRelay::install(SIGTERM, [&] { handled = true; });
    platform::SignalRelay::install(SIGUSR2, [&] { handled = true; });
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    QCoreApplication::exec();
}
}  // namespace

TEST(SignalRelay, OnceTheLoopHasReturnedATerminationEndsTheProcessAndOtherSignalsAreIgnored) {
    // In a child: the handlers are the process's own.
    EXPECT_EXIT(
        {
            bool handled = false;
            runLoopToItsEnd(handled);
            platform::SignalRelay::stopRelaying();
            ::kill(::getpid(), SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(handled ? 2 : 1);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalRelay, ATerminationThatCameAsTheLoopEndedEndsTheProcessOnceNobodyReadsTheRelay) {
    EXPECT_EXIT(
        {
            bool handled = false;
            runLoopToItsEnd(handled);
            // Relayed after the loop's last look at the relay: nobody reads it.
            ::raise(SIGTERM);
            platform::SignalRelay::stopRelaying();
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
