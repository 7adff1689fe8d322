#pragma once
// What the system tells about a process by its id: whether it runs, when it
// started and the name of its program. The answers of a moment: a process
// may end, and its id be reused, right after.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Whether a process with this id exists (one of another user counts, and so
// does one that has ended but not been collected yet). Ids of zero and
// below name process groups, not a process: false.
bool processIsAlive(int pid);

// This process's id.
int currentProcessId();

// When the process started; nothing when it doesn't exist or the system
// can't tell.
std::optional<std::chrono::system_clock::time_point> processStartTime(int pid);

// What names one process for good: the boot it runs in and its start in
// clock ticks since that boot. A process id is given again to another
// process once its owner ends, and after every restart of the computer; a
// start that is the same in the same boot is the same process. Unlike a
// start on the clock, it doesn't move when the clock is set.
struct ProcessStart {
    std::string bootId;
    uint64_t ticks = 0;
    bool operator==(const ProcessStart&) const = default;
};
// Nothing when the process doesn't exist or the system can't tell.
std::optional<ProcessStart> processStart(int pid);

// The name the system keeps for the process's program (its first 15 bytes);
// nothing when the process doesn't exist or has none.
std::optional<std::string> processName(int pid);

}  // namespace platform
