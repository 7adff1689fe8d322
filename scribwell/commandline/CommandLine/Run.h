#pragma once
// The `run` subcommand: turns the process into the tray application.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Setup/Check.h"

namespace scribwell {

struct Run {
    // `--out`: the recordings root for this run.
    std::optional<std::string> out;

    // The start-up sequence, then the event loop. Main thread. Throws
    // ExitStatus(1) when the machine cannot record and setup cannot help.
    void runMain(int& argc, char** argv) const;

    enum class Verdict { proceed, proceedIntoSetup, stop };
    // What the start-up checks mean for the start-up.
    static Verdict verdict(const std::vector<Check>& checks);
};

}  // namespace scribwell
