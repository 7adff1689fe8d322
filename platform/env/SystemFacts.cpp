/*
 * Gathers facts about the machine and this process from uname, sysconf and the text files under
 * /proc and /sys. The small parsers return an optional, so a source that can't be read or holds
 * only blanks leaves its own fact empty and the others still get filled in.
 */
#include "platform/env/SystemFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::optional<std::string> trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> cpuInfoField(const std::string& field) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Both sides of the colon are trimmed, since keys are padded before it: "model name\t: X"
        // matches "model name" and gives "X". The first match ends the search, as the field
        // repeats for each processor.
        if (auto key = trimmed(line.substr(0, colon)); key && *key == field) return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return trimmed(line);
}

// A "VmRSS:"-style line of /proc/self/status, in bytes.
std::optional<std::uint64_t> statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a prefix test.
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t kilobytes = 0;
        // Extraction skips the padding and stops before the unit: "VmRSS:  2048 kB" gives 2048 *
        // 1024 = 2097152.
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::string hostName() {
    char host[256] = {};
    // One byte is held back so that a name cut short still ends in a zero.
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

MachineFacts machineFacts() {
    MachineFacts facts;
    struct utsname names {};
    if (::uname(&names) == 0) facts.kernelRelease = names.release;
    facts.processorModel = cpuInfoField("model name");
    facts.productName = firstLine("/sys/devices/virtual/dmi/id/product_name");
    facts.onlineProcessors = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.processors = ::sysconf(_SC_NPROCESSORS_CONF);
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it can't tell, which would become a huge unsigned size. The cast
    // makes the product 64 bits wide even where long is narrower.
    if (pages > 0 && pageSize > 0) facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * pageSize;
    return facts;
}

std::optional<std::uint64_t> residentMemoryBytes() { return statusBytes("VmRSS:"); }
std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusBytes("VmHWM:"); }

}  // namespace platform
