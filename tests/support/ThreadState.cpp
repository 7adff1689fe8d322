/*
 * Finds threads by name under /proc and reads their scheduling state; a process that is gone lists
 * no threads and so gives false.
 */
#include "tests/support/ThreadState.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

bool threadWaitsOnTheDisk(const std::string& name, pid_t pid) {
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        std::getline(comm, shown);
        // The kernel keeps only 15 bytes of a name, so a longer one is cut alike before comparing.
        if (shown != name.substr(0, 15)) continue;
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state follows the name, which is in parentheses and may hold any byte.
        const auto close = stat.rfind(')');
        // In "12 (a) b) D 1" the last parenthesis is the one after b, and the state stands two
        // bytes on, past the space.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'D') return true;
    }
    return false;
}

}  // namespace testsupport
