#include "scribwell/core/LLM/Subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/net/HttpClient.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"

using scribwell::Subprocess;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct SubprocessTest : ::testing::Test {
    testsupport::TempDir dir;
    // Every stand-in notes its working folder (the call's scratch folder) first.
    std::filesystem::path script(const std::string& body) {
        return llmtest::writeScript(dir / "tool.sh", "#!/bin/sh\npwd > '" + (dir / "cwd").string() + "'\n" + body);
    }
    // After every call, success or failure, the call's scratch folder is gone.
    void TearDown() override {
        auto cwd = testsupport::readText(dir / "cwd");
        if (cwd.empty()) return;
        cwd.pop_back();
        EXPECT_TRUE(std::filesystem::path(cwd).filename().string().starts_with("scribwell-process-")) << cwd;
        EXPECT_FALSE(std::filesystem::exists(cwd)) << cwd;
    }
};

TEST_F(SubprocessTest, ArgumentsReachTheChildVerbatimAndANonZeroStatusIsReturned) {
    auto tool = script(
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
        "cat\n"
        "stat -c '%a' . >&2\n"
        "basename \"$(pwd)\" | cut -c1-18 >&2\n"
        "exit 3\n");
    // Shell syntax in an argument stays text: nothing runs it.
    auto marker = dir / "ran";
    auto out = Subprocess::runSync(tool.string(), {"$(touch " + marker.string() + ")", "", "a b; echo hi"},
                                   "meeting text\n", 10);
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.stdoutData, "[$(touch " + marker.string() + ")]\n[]\n[a b; echo hi]\nmeeting text\n");
    EXPECT_EQ(out.stderrData, "700\nscribwell-process-\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SubprocessTest, EmptyInputReadsAsEndOfFile) {
    auto out = Subprocess::runSync(script("wc -c\n").string(), {}, "", 10);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdoutData, "0\n");
}

TEST_F(SubprocessTest, ASignalEndingTheChildGivesItsNumber) {
    auto out = Subprocess::runSync(script("kill -9 $$\n").string(), {}, "", 10);
    EXPECT_EQ(out.status, SIGKILL);
}

TEST_F(SubprocessTest, TimeLimitStopsAChildIgnoringTerminateAndItsWholeGroup) {
    auto pidFile = dir / "grandchild.pid";
    auto tool = script("sleep 30 &\necho $! > '" + pidFile.string() + "'\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
    auto start = std::chrono::steady_clock::now();
    try {
        Subprocess::runSync(tool.string(), {}, "", 0.3);
        FAIL() << "no time-out";
    } catch (const platform::NetError& e) {
        EXPECT_EQ(e.code(), platform::UrlErrorCode::timedOut);
    }
    EXPECT_LT(secondsSince(start), 5);
    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Reaped by init shortly after the kill; it must not be running.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(SubprocessTest, OutputPastTheLimitStopsARunningChild) {
    auto tool = script("head -c 41943040 /dev/zero\nsleep 30\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Subprocess::runSync(tool.string(), {}, "", 60), Subprocess::Failure);
    EXPECT_LT(secondsSince(start), 10);
}

TEST_F(SubprocessTest, OutputOfExactlyTheLimitIsReturned) {
    auto out = Subprocess::runSync(script("head -c 33554432 /dev/zero\n").string(), {}, "", 60);
    EXPECT_EQ(out.stdoutData.size(), 33554432u);
}

TEST_F(SubprocessTest, CancelledBeforeStartNeverStartsTheChild) {
    auto marker = dir / "started";
    auto tool = script("touch '" + marker.string() + "'\n");
    EXPECT_THROW(Subprocess::runSync(tool.string(), {}, "", 10, [] { return true; }), platform::CancelledError);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SubprocessTest, CancellingWhileRunningStopsTheChild) {
    auto tool = script("sleep 30\n");
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        source.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Subprocess::run(tool.string(), {}, "", 60, source.get_token()), platform::CancelledError);
    canceller.join();
    EXPECT_LT(secondsSince(start), 5);
}

TEST_F(SubprocessTest, AMissingExecutableFailsToStart) {
    EXPECT_THROW(Subprocess::runSync((dir / "nothing-here").string(), {}, "", 10), std::system_error);
}

}  // namespace
