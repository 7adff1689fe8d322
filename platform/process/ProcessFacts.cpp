/*
 * Answers from signal 0 and the text files under /proc, where a failed read or parse gives
 * nothing. `startTicks` serves both `processStart`, which pairs the ticks with the boot's id, and
 * `processStartTime`, which adds them to the boot's time on the clock.
 */
#include "platform/process/ProcessFacts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/fs/AtomicFile.h"

namespace platform {
namespace chr = std::chrono;

int currentProcessId() { return static_cast<int>(::getpid()); }

bool processIsAlive(int pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

namespace {

// Field 22 of the process's status, its start in clock ticks after boot,
// counted after the command name, which is in parentheses and may hold
// anything.
std::optional<uint64_t> startTicks(int pid) {
    if (pid <= 0) return std::nullopt;
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    // The last parenthesis ends the name, whatever the name holds: in "7 (a) b) S 1" the fields go
    // on at "S".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // The first word after the name is field 3, so the twentieth read leaves field 22 in `field`.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The id the system gives this boot; it stays the same until the next.
const std::optional<std::string>& bootId() {
    // Read once per run; an answer of nothing is kept too, and `processStart` then gives nothing
    // from there on.
    static const std::optional<std::string> id = []() -> std::optional<std::string> {
        auto text = readFile("/proc/sys/kernel/random/boot_id", 4096);
        if (!text) return std::nullopt;
        std::string id = text->substr(0, text->find('\n'));
        if (id.empty()) return std::nullopt;
        return id;
    }();
    return id;
}

}  // namespace

std::optional<chr::system_clock::time_point> processStartTime(int pid) {
    auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    auto boot = readFile("/proc/stat");
    if (!boot) return std::nullopt;
    auto btime = boot->find("\nbtime ");
    if (btime == std::string::npos) return std::nullopt;
    long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return std::nullopt;
    try {
        // The 7 skips the line feed, "btime" and the blank. A boot at second 1000 and 250 ticks at
        // 100 a second give 1002.5.
        long long bootSeconds = std::stoll(boot->substr(btime + 7));
        return chr::system_clock::time_point(chr::seconds(bootSeconds)) +
               chr::duration_cast<chr::system_clock::duration>(chr::duration<double>(double(*ticks) / double(ticksPerSecond)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ProcessStart> processStart(int pid) {
    const auto& boot = bootId();
    if (!boot) return std::nullopt;
    auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    return ProcessStart{*boot, *ticks};
}

std::optional<std::string> processName(int pid) {
    if (pid <= 0) return std::nullopt;
    auto text = readFile("/proc/" + std::to_string(pid) + "/comm", 4096);
    if (!text) return std::nullopt;
    // Drops the closing line feed; without one, `find` gives npos and the whole text stays.
    std::string name = text->substr(0, text->find('\n'));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace platform
