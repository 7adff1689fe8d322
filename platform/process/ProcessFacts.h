#pragma once
// What the system tells about a process by its id: whether it runs, when it
// started and the name of its program. The answers of a moment: a process
// may end, and its id be reused, right after.
#include <chrono>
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

// The name the system keeps for the process's program (its first 15 bytes);
// nothing when the process doesn't exist or has none.
std::optional<std::string> processName(int pid);

}  // namespace platform
