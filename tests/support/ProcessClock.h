#pragma once
// The processor time a process has used so far, from the kernel's
// accounting: for benchmarks that set a child's cost against a reference.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// User and system seconds of `pid` (0 when it cannot be read).
double cpuSecondsOf(pid_t pid);

// One thread of a process as the kernel counts it so far.
struct ThreadClock {
    pid_t tid = 0;
    std::string name;
    double cpuSeconds = 0;  // on the processor, to the nanosecond where the kernel keeps it
    // Times it went to sleep of its own accord, that is, wake-ups.
    long wakeUps = 0;
};
// Every thread of `pid` (none when it cannot be read).
std::vector<ThreadClock> threadClocksOf(pid_t pid);

// The resident memory of `pid` in bytes (0 when it cannot be read).
long long residentBytesOf(pid_t pid);

}  // namespace testsupport
