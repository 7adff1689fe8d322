// A test program killed mid-run leaves its home behind; the next one to
// start removes it, and leaves alone every home a running program holds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ShellCommand.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> homesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("scribwell-test-home-")) names.insert(name);
    }
    return names;
}

}  // namespace

TEST(OwnHome, AProgramThatStartsRemovesTheHomesOfEndedProgramsOnly) {
    testsupport::TempDir temp;
    const fs::path tmp = temp / "tmp";
    fs::create_directories(tmp);
    temp.write("tmp/scribwell-test-home-ended1/.config/left.txt", "a killed program's file");
    temp.write("tmp/scribwell-test-home-running/kept.txt", "a running program's file");
    temp.write("elsewhere/users.txt", "not a home");
    fs::create_directory_symlink(temp / "elsewhere", tmp / "scribwell-test-home-link");
    temp.write("tmp/unrelated/file.txt", "someone else's");

    // The running program's lock, as its own start takes it.
    const int held = ::open((tmp / "scribwell-test-home-running").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const auto self = fs::read_symlink("/proc/self/exe").string();
    const auto run = testsupport::runShellCommand("TMPDIR='" + tmp.string() + "' '" + self +
                                                  "' --gtest_filter=OwnHome.Nothing --gtest_list_tests");
    EXPECT_EQ(run.status, 0) << run.output;
    ::close(held);

    // The ended one is gone; the running one, a link of that name and
    // what it leads to, and other folders stay; the started program's own
    // home went with it.
    EXPECT_EQ(homesIn(tmp), (std::set<std::string>{"scribwell-test-home-link", "scribwell-test-home-running"}));
    EXPECT_EQ(testsupport::readText(tmp / "scribwell-test-home-running/kept.txt"), "a running program's file");
    EXPECT_EQ(testsupport::readText(temp / "elsewhere/users.txt"), "not a home");
    EXPECT_EQ(testsupport::readText(tmp / "unrelated/file.txt"), "someone else's");
}
