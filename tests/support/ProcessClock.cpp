#include "tests/support/ProcessClock.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

// User and system seconds, and the command name, from a stat file.
double cpuSecondsIn(const std::string& statPath, std::string* name = nullptr) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Key:   value ..." line's first number from a status file.
long long statusField(const std::string& statusPath, const std::string& key) {
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    return 0;
}

}  // namespace

double cpuSecondsOf(pid_t pid) { return cpuSecondsIn("/proc/" + std::to_string(pid) + "/stat"); }

std::vector<ThreadClock> threadClocksOf(pid_t pid) {
    std::vector<ThreadClock> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadClock t;
        t.tid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
        t.cpuSeconds = cpuSecondsIn(entry.path() / "stat", &t.name);
        // The scheduler's own count is in nanoseconds, not in ticks of the
        // clock (a hundredth of a second): a thread that runs a fraction of
        // a percent is measured to more than one figure over half a minute.
        std::ifstream schedstat(entry.path() / "schedstat");
        unsigned long long onCpuNs = 0;
        if (schedstat >> onCpuNs) t.cpuSeconds = static_cast<double>(onCpuNs) / 1e9;
        t.wakeUps = static_cast<long>(statusField(entry.path() / "status", "voluntary_ctxt_switches"));
        threads.push_back(t);
    }
    return threads;
}

long long residentBytesOf(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS") * 1024;
}

}  // namespace testsupport
