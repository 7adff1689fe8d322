#include "Brookvoice/Foundation/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace brookvoice {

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
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
}

// The one process-wide "already logged" flag.
std::atomic<bool> didLog{false};

}  // namespace

SystemInfo::HostFacts SystemInfo::HostFacts::read() {
    HostFacts facts;
    struct utsname names {};
    if (uname(&names) == 0) facts.osVersion = names.release;
    facts.cpuBrand = cpuInfoField("model name");
    facts.hardwareModel = firstLine("/sys/devices/virtual/dmi/id/product_name");
    facts.activeProcessors = sysconf(_SC_NPROCESSORS_ONLN);
    facts.processors = sysconf(_SC_NPROCESSORS_CONF);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * pageSize;
    facts.translated = false;  // no binary translation layer is detected on Linux
    return facts;
}

const char* SystemInfo::architecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

std::string SystemInfo::chipName(const std::optional<std::string>& brand, const std::optional<std::string>& model) {
    if (brand && !brand->empty()) return *brand;
    if (model && !model->empty()) return *model;
    return "UnknownChip";
}

std::string SystemInfo::formatMemory(std::uint64_t bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 100.0 || value == static_cast<double>(static_cast<std::uint64_t>(value)))
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string SystemInfo::summary(const HostFacts& facts) {
    return "Linux " + facts.osVersion + ", arch=" + architecture() +
           ", chip=" + chipName(facts.cpuBrand, facts.hardwareModel) +
           ", cores=" + std::to_string(facts.activeProcessors) + "/" + std::to_string(facts.processors) +
           ", mem=" + formatMemory(facts.physicalMemoryBytes) + ", rosetta=" + (facts.translated ? "true" : "false");
}

std::string SystemInfo::summary() { return summary(HostFacts::read()); }

void SystemInfo::logOnce(const AppLogger& logger) {
    if (didLog.exchange(true)) return;
    logger.info("Host environment: " + summary());
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusBytes("VmRSS:"); }
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusBytes("VmHWM:"); }

}  // namespace brookvoice
