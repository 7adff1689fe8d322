#include "tests/support/ShellCommand.h"

#include <cstdio>
#include <stdexcept>

namespace testsupport {

CommandOutcome runShellCommand(const std::string& commandLine) {
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start: " + commandLine);
    CommandOutcome outcome;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, n);
    outcome.status = ::pclose(pipe);
    return outcome;
}

}  // namespace testsupport
