// A helper ends with the program that started it: with the whole program,
// killed outright included, never with the thread of it that started it.
#include "platform/process/ParentWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessFacts.h"
#include "tests/support/RefusedCall.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parentwatchtest {
namespace {

// The probe's report, once it is whole; "" when none came.
std::string reportIn(const fs::path& file) {
    for (int tries = 0; tries < 3000; ++tries) {
        const std::string text = testsupport::readText(file);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Ended: gone, or a zombie that only waits for whoever collects orphans.
bool ended(int pid) {
    if (!platform::processIsAlive(pid)) return true;
    const std::string stat = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

TEST(ParentWatch, AHelperOutlivesTheThreadThatStartedItAndOnlyItsOwnParentIsWatched) {
    EXPECT_FALSE(platform::ParentWatch(0).watching());
    EXPECT_FALSE(platform::ParentWatch(::getpid()).watching());  // not this process's parent
    {
        platform::ParentWatch watch(static_cast<int>(::getppid()));
        EXPECT_TRUE(watch.watching());
    }  // stops watching, and this process lives on

    testsupport::TempDir dir;
    std::unique_ptr<platform::ChildProcess> helper;
    std::string report;
    // Started from a thread that ends as soon as the helper watches.
    std::thread([&] {
        helper = std::make_unique<platform::ChildProcess>(
            PARENT_WATCH_PROBE, std::vector<std::string>{std::to_string(::getpid()), (dir / "report").string()},
            platform::ChildProcess::Options{});
        report = reportIn(dir / "report");
    }).join();
    ASSERT_EQ(report.rfind("watching ", 0), 0u) << report;
    // Time for whatever the end of that thread would bring.
    EXPECT_FALSE(helper->wait(1.0)) << "the helper ended with the thread that started it (status "
                                    << helper->status() << ")";
    helper->stop(0.2);
    EXPECT_EQ(helper->status(), SIGTERM);
}

TEST(ParentWatch, AHelperEndsWhenTheWholeProgramIsKilledAlsoWithoutProcessDescriptors) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "pidfd_open refused by a sandbox" : "pidfd_open allowed");
        if (refused) {
            std::string why;
            if (!testsupport::runWithCallRefused(SYS_pidfd_open, EPERM, [] {}, why)) {
                std::cerr << "skipping the sandboxed case: " << why << "\n";
                continue;
            }
        }
        testsupport::TempDir dir;
        const std::string report = (dir / "report").string();
        const pid_t program = ::fork();
        if (program == 0) {
            // The program: starts the helper and waits to be killed.
            const std::string parent = std::to_string(::getpid());
            const std::string call = std::to_string(SYS_pidfd_open), error = std::to_string(EPERM);
            std::vector<const char*> argv;
            if (refused) argv = {REFUSE_CALL, call.c_str(), error.c_str()};
            for (const char* a : {PARENT_WATCH_PROBE, parent.c_str(), report.c_str()}) argv.push_back(a);
            argv.push_back(nullptr);
            pid_t helper = -1;
            if (::posix_spawn(&helper, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
                ::_exit(1);
            ::sleep(120);
            ::_exit(0);  // ends the forked copy without running the test's teardown
        }
        ASSERT_GT(program, 0);
        const std::string said = reportIn(report);
        if (said.rfind("watching ", 0) != 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            FAIL() << "the helper never watched: " << said;
        }
        const int helper = std::stoi(said.substr(9));
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        bool gone = false;
        for (int tries = 0; tries < 1000 && !gone; ++tries) {
            gone = ended(helper);
            if (!gone) std::this_thread::sleep_for(10ms);
        }
        if (!gone) ::kill(helper, SIGKILL);
        EXPECT_TRUE(gone) << "the helper ran on after the program that started it";
    }
}

}  // namespace
}  // namespace parentwatchtest
