#pragma once
// The program's own log: lines about what it did that nobody has to read as
// it happens (the microphone's format at every recording, a model download
// that failed while offline), kept in "Vesk ScribWell/scribwell.log" in the
// home's data folder instead of on the terminal. Problems a user must see
// still go to standard error and the views.
//
// A line never waits for the disk: it is handed to a thread of the log's
// own, which appends it. That thread runs while lines wait and is counted
// as detached work, so the end of the process (platform::finishProcess)
// waits, within its bound, until the lines noted before it are written.
// The file is the user's alone (0600); once it passes a megabyte it is
// moved to "scribwell.log.1" (replacing the one there) and begun anew, so
// the two never hold more than about 2 MB.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace scribwell {

struct Home;

class ProgramLog {
public:
    // Notes `line` (one line; its control characters are left out) with the
    // time, in the log of the current task's home. Never blocks on the disk
    // and never fails: what can't be written is dropped.
    static void note(const std::string& line);

    // The log file of `home`.
    static std::filesystem::path file(const Home& home);

    // Waits, at most `limit`, until every line noted so far has been
    // written or given up; true when they have. For tests.
    static bool waitUntilWritten(std::chrono::milliseconds limit);

    static constexpr std::uintmax_t rotationBytes = 1 << 20;
    // Lines waiting beyond this many are dropped, and the drop is noted.
    static constexpr std::size_t queueLimit = 1000;
};

}  // namespace scribwell
