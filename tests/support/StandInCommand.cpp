/*
 * Puts a shell script on PATH in place of a real command, then lets a test wait for it and read
 * what it was given. PATH belongs to the whole process, so objects that overlap must go in the
 * reverse order of their making.
 */
#include "tests/support/StandInCommand.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

StandInCommand::StandInCommand(const std::string& name, const std::string& body, bool alone) {
    const fs::path log = dir_ / ".arguments";
    // The arguments are noted first, whatever the body does next.
    program_ = dir_.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n" +
                                    body);
    fs::permissions(program_, fs::perms::owner_all);
    // Copied before setenv, which may overwrite what getenv points at.
    if (const char* path = std::getenv("PATH")) {
        hadPath_ = true;
        previousPath_ = path;
    }
    const std::string path = dir_.path().string() + (hadPath_ && !alone ? ":" + previousPath_ : "");
    ::setenv("PATH", path.c_str(), 1);
}

StandInCommand::~StandInCommand() {
    if (hadPath_)
        ::setenv("PATH", previousPath_.c_str(), 1);
    else
        ::unsetenv("PATH");
}

std::string StandInCommand::arguments() const { return readText(dir_ / ".arguments"); }

bool StandInCommand::ran(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Looked at before the clock, so even a limit of 0 gives one look. True says the record has
    // been begun, not that the script has ended.
    while (!fs::exists(dir_ / ".arguments")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
