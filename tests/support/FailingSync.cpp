/*
 * Records each fsync and fdatasync of the work and fails those whose path the test accepts, by
 * handing `FailingCalls` a decision that looks up the path behind the descriptor.
 */
#include "tests/support/FailingSync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/FailingCalls.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {
// The caller is still held in its call, so its descriptor can be looked up. readlink adds no
// ending zero, hence the length; a failure gives an empty path.
fs::path pathOf(pid_t tid, uint64_t fd) {
    char link[4096];
    std::string proc = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n < 0) return {};
    return fs::path(std::string(link, static_cast<size_t>(n)));
}
}  // namespace

bool FailingSync::available() { return FailingCalls::available(); }
std::string FailingSync::reason() { return FailingCalls::reason(); }

std::vector<FailingSync::Flush> FailingSync::run(const std::function<void()>& work, const Test& fails) {
    std::vector<Flush> flushes;
    FailingCalls::run(work, {__NR_fsync, __NR_fdatasync}, [&](const FailingCalls::Call& call) {
        Flush flush{pathOf(call.thread, call.args[0]), false};
        // A flush with no known path, or with no test given, goes through and is still recorded.
        flush.failed = !flush.path.empty() && fails && fails(flush.path);
        flushes.push_back(flush);
        return flush.failed ? EIO : 0;
    });
    return flushes;
}

}  // namespace testsupport
