#pragma once
// The processor time a process has used so far, from the kernel's
// accounting: for benchmarks that set a child's cost against a reference.
#include <sys/types.h>

namespace testsupport {

// User and system seconds of `pid` (0 when it cannot be read).
double cpuSecondsOf(pid_t pid);

}  // namespace testsupport
