#pragma once
// A command line run through the shell to its end, for the tests that drive
// a probe program or a reference script: what it printed and how it ended.
#include <string>

namespace testsupport {

struct CommandOutcome {
    int status = -1;      // as pclose gives it; 0 when the command succeeded
    std::string output;   // its standard output, whole
};

// Throws std::runtime_error when no shell can be started.
CommandOutcome runShellCommand(const std::string& commandLine);

}  // namespace testsupport
