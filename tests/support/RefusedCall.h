#pragma once
// A system call refused as a sandbox refuses it: a seccomp filter on the
// calling thread answers every call of that number with an error, before
// the kernel looks at its arguments. Threads started afterwards, and
// programs run from the thread, inherit the filter; other threads don't.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Installs the filter on the calling thread: 0, or why it can't be (the
// error number; a kernel or container that refuses filters). With `except`,
// a call whose first argument's low 32 bits are that value goes through.
int refuseCallOnThisThread(long number, int error, std::optional<uint32_t> except = std::nullopt);

// Runs `work` on a thread of its own under such a filter and waits for it;
// an exception it throws is thrown here. False, with `why` said, when the
// filter can't be installed.
bool runWithCallRefused(long number, int error, const std::function<void()>& work, std::string& why,
                        std::optional<uint32_t> except = std::nullopt);

}  // namespace testsupport
