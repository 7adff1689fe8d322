#pragma once

namespace scribwell {

// The executable's entry: parses the command line and runs the command.
// Returns the process exit status.
int runEntry(int argc, char** argv);

}  // namespace scribwell
