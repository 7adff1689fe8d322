#pragma once
// A stand-in for a desktop command the program starts by name (the opening
// command "xdg-open"): a shell script written into a folder of its own, which
// comes first on PATH for the life of the object, or is the only folder on it
// (`alone`), so that nothing else of that name, or any other command, is
// found. The script's arguments are kept beside it, one a line, each run
// after the last.
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class StandInCommand {
public:
    // `body`: the script after its first line, run by /bin/sh.
    StandInCommand(const std::string& name, const std::string& body, bool alone = false);
    ~StandInCommand();
    StandInCommand(const StandInCommand&) = delete;
    StandInCommand& operator=(const StandInCommand&) = delete;

    const std::filesystem::path& program() const { return program_; }
    // The arguments of every run so far, one a line.
    std::string arguments() const;
    // Waits at most `seconds` for a first run; false when none came.
    bool ran(double seconds = 20) const;

private:
    TempDir dir_;
    std::filesystem::path program_;
    std::string previousPath_;
    bool hadPath_ = false;
};

// A stand-in "xdg-open" that finds nothing to open its address with, as the
// real one says when the desktop has no file manager or browser set up.
inline const char* const openerWithNothingToOpen =
    "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";

}  // namespace testsupport
