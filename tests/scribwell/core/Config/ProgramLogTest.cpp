/*
 * Checks the program log through real files in a temporary home: the form and permissions of what
 * is written, the move to a new file when the old one is full, and the writing out at the end of
 * the process. Home::Scope makes the temporary directory the current home, and ProgramLog::file
 * tells where its log lies. Writing is not finished when note() returns, so a test waits with
 * waitUntilWritten or finishProcess before it reads the file.
 */
#include "scribwell/core/Config/ProgramLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "platform/dispatch/DetachedWork.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::Home;
using scribwell::ProgramLog;

namespace {

std::string programLogText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ProgramLog, LinesGoToTheHomesLogStampedPlainAndPrivate) {
    // Declared before the scope, so that the home stops being current before the directory object
    // is destroyed.
    testsupport::TempDir dir;
    Home::Scope home(Home{dir.path(), Home::Environment{}, false, nullptr});
    const fs::path file = ProgramLog::file(Home::current());
    EXPECT_EQ(file, dir / ".local/share/Vesk ScribWell/scribwell.log");

    ProgramLog::note("mic: voiceProcessing=false input=2 ch");
    // Colour sequences must vanish whole, while the line break and the tab each become a space, so
    // that one note stays one line.
    ProgramLog::note("model download failed: \x1B[31mCouldn't resolve host\x1B[0m\nname\tnow");
    ASSERT_TRUE(ProgramLog::waitUntilWritten(std::chrono::seconds(30)));

    const std::string text = programLogText(file);
    const std::regex expected(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ mic: voiceProcessing=false input=2 ch\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ model download failed: Couldn't resolve host name now\n");
    // regex_match has to cover the whole text, so an extra line or a leftover control byte fails
    // it.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ProgramLog, AFullLogIsSetAsideOnceAndBegunAnew) {
    testsupport::TempDir dir;
    Home::Scope home(Home{dir.path(), Home::Environment{}, false, nullptr});
    const fs::path file = ProgramLog::file(Home::current());
    // Exactly at the limit: a log that has reached rotationBytes already counts as full when the
    // next line comes.
    const std::string full(ProgramLog::rotationBytes, 'x');
    // An earlier set-aside log is in the way, and must give place to the full one.
    dir.write(".local/share/Vesk ScribWell/scribwell.log.1", "the oldest lines");
    dir.write(".local/share/Vesk ScribWell/scribwell.log", full);

    ProgramLog::note("first after");
    ProgramLog::note("second after");
    ASSERT_TRUE(ProgramLog::waitUntilWritten(std::chrono::seconds(30)));
    EXPECT_EQ(programLogText(fs::path(file.string() + ".1")), full);
    const std::string fresh = programLogText(file);
    EXPECT_NE(fresh.find("first after\n"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("second after\n"), std::string::npos) << fresh;
    // Two stamped lines are far shorter: 21 bytes of time and space each, plus 12 and 13 of text,
    // make 67.
    EXPECT_LT(fresh.size(), 100u);
}

// The end of the process waits for the log: every line noted before it is
// in the file once it returns and no writer runs any more; a line noted in
// the teardown after it is written by the second end, as the application's
// entry ends twice.
TEST(ProgramLog, TheEndOfTheProcessWritesEveryLineNotedBeforeIt) {
    // A forked child has the calling thread alone, so a writer still busy at that moment could
    // never finish there.
    ASSERT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30)));
    // In a child, which checks its own file: the end of the process is once
    // per process.
    EXPECT_EXIT(
        {
            const bool ok = [] {
                // This lambda returns before std::_Exit, which runs no destructors, so the scope
                // and the directory are still destroyed.
                testsupport::TempDir dir;
                Home::Scope home(Home{dir.path(), Home::Environment{}, false, nullptr});
                constexpr int lines = 500;
                for (int i = 0; i < lines; ++i) ProgramLog::note("line " + std::to_string(i));
                platform::finishProcess(0);
                // Taken before the next note, which may start a writer again.
                const bool gone = platform::DetachedWork::running() == 0;
                ProgramLog::note("in the teardown");
                platform::finishProcess(0);
                const std::string text = programLogText(ProgramLog::file(Home::current()));
                bool all = text.find("in the teardown\n") != std::string::npos;
                for (int i = 0; i < lines; ++i)
                    all = all && text.find(" line " + std::to_string(i) + "\n") != std::string::npos;
                std::fprintf(stderr, "%s%s", gone ? "" : "a writer still ran\n", all ? "" : "lines are missing\n");
                return gone && all && platform::DetachedWork::running() == 0;
            }();
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
