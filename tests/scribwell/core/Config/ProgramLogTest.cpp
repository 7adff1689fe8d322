#include "scribwell/core/Config/ProgramLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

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
    testsupport::TempDir dir;
    Home::Scope home(Home{dir.path(), Home::Environment{}, false, nullptr});
    const fs::path file = ProgramLog::file(Home::current());
    EXPECT_EQ(file, dir / ".local/share/Vesk ScribWell/scribwell.log");

    ProgramLog::note("mic: voiceProcessing=false input=2 ch");
    ProgramLog::note("model download failed: \x1B[31mCouldn't resolve host\x1B[0m\nname\tnow");
    ASSERT_TRUE(ProgramLog::waitUntilWritten(std::chrono::seconds(30)));

    const std::string text = programLogText(file);
    const std::regex expected(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ mic: voiceProcessing=false input=2 ch\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ model download failed: Couldn't resolve host name now\n");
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
    const std::string full(ProgramLog::rotationBytes, 'x');
    dir.write(".local/share/Vesk ScribWell/scribwell.log.1", "the oldest lines");
    dir.write(".local/share/Vesk ScribWell/scribwell.log", full);

    ProgramLog::note("first after");
    ProgramLog::note("second after");
    ASSERT_TRUE(ProgramLog::waitUntilWritten(std::chrono::seconds(30)));
    EXPECT_EQ(programLogText(fs::path(file.string() + ".1")), full);
    const std::string fresh = programLogText(file);
    EXPECT_NE(fresh.find("first after\n"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("second after\n"), std::string::npos) << fresh;
    EXPECT_LT(fresh.size(), 100u);
}
