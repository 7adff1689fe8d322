#include "tests/support/FailingSync.h"

#include <sys/syscall.h>

#include <cerrno>

#include "tests/support/SyscallGate.h"

namespace testsupport {

bool FailingSync::available() { return SyscallGate::available(); }
std::string FailingSync::reason() { return SyscallGate::reason(); }

std::vector<FailingSync::Flush> FailingSync::run(const std::function<void()>& work, const Test& fails) {
    std::vector<Flush> flushes;
    SyscallGate::run({SYS_fsync, SYS_fdatasync}, work, [&](const SyscallGate::Call& call) {
        Flush flush{call.path, !call.path.empty() && fails && fails(call.path)};
        flushes.push_back(flush);
        return SyscallGate::Answer{flush.failed ? EIO : 0, {}};
    });
    return flushes;
}

}  // namespace testsupport
