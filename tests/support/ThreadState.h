#pragma once
// What the threads of a process are doing, as the kernel tells it: for a
// test that has to know a worker is held by the disk (a write to a frozen
// file system waits uninterruptibly) before it goes on.
#include <sys/types.h>

#include <string>

namespace testsupport {

// Whether a thread named `name` (as pthread_setname_np names it, at most 15
// bytes) of the process `pid` (0: this one) waits uninterruptibly ("D" in
// its stat).
bool threadWaitsOnTheDisk(const std::string& name, pid_t pid = 0);

}  // namespace testsupport
