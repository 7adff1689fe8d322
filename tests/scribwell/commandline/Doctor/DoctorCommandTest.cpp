/*
 * Runs the `doctor` command in-process with its check and print steps replaced by lambdas, then
 * compares the folder examined, the number of checks printed and the exit status. The lambdas
 * capture the test's locals by reference, so changing `answer` between runs changes what the next
 * run reports.
 */
#include <gtest/gtest.h>

#include "scribwell/commandline/CommandLine/RootCommandLine.h"
#include "scribwell/commandline/Doctor/DoctorHooks.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using namespace scribwell;

// `doctor` as the health report's library runs it, once the executable has
// parsed the command line.
int doctorMain(int argc, char** argv) {
    return RootCommandLine::runBody([&] { return RootCommandLine::doctor(RootCommandLine{}, argc, argv); });
}

TEST(DoctorCommand, examinesTheConfiguredRootAndFailsOnAFailedCheck) {
    testsupport::TempDir home;
    home.write(".config/vesk-scribwell/config.json", R"({"recordings_dir": "~/Meetings"})");
    Home::Scope scope(Home{home.path(), std::nullopt, true, nullptr});
    auto& hooks = DoctorHooks::shared();
    std::vector<Check> answer;
    fs::path examined;
    bool backends = false;
    int printed = 0;
    hooks.run = [&](const fs::path& root, bool includeBackendChecks) {
        examined = root;
        backends = includeBackendChecks;
        return answer;
    };
    // Adds up across both runs: 2 checks, then 3 more, make the 5 expected at the end.
    hooks.print = [&](const std::vector<Check>& checks) { printed += static_cast<int>(checks.size()); };

    char program[] = "scribwell", doctor[] = "doctor";
    char* argv[] = {program, doctor, nullptr};
    // A warning does not fail the command: one ok and one warn give status 0.
    answer = {{"microphone", CheckStatus::ok(), {}, {}}, {"system audio", CheckStatus::warn("quiet"), {}, {}}};
    EXPECT_EQ(doctorMain(2, argv), 0);
    EXPECT_EQ(examined, home / "Meetings");
    EXPECT_TRUE(backends);
    EXPECT_EQ(printed, 2);

    answer.push_back({"recordings folder", CheckStatus::fail("not writable"), {}, {}});
    EXPECT_EQ(doctorMain(2, argv), 1);
    EXPECT_EQ(printed, 5);  // every check is printed before the failure ends the command
    // The shared hooks still refer to this test's locals, so they are replaced before those go out
    // of scope.
    hooks = DoctorHooks{};
}

}  // namespace

