// Linked into every test program: it ends as the program does. Work a test
// left running on a detached thread (a download a window started, a probe,
// a log writer) is asked to stop and waited for once the last test is
// done, before the process tears down what that work still uses: the
// network layer's libraries, the toolkit, the program's home. Left to the
// end of the process, such a thread may meet that teardown and bring the
// program down after every test passed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/DetachedWork.h"

namespace {

class EndOfTestProgram : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        platform::DetachedWork::stopAll();
        if (platform::DetachedWork::waitUntilIdle(std::chrono::seconds(60))) return;
        std::string text = "background work a test started still runs a minute after it was asked to stop:";
        for (const auto& name : platform::DetachedWork::runningNames()) text += "\n  " + name;
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfTestProgram);
    return true;
}();

}  // namespace
