/*
 * Gathers facts about the machine, formats them into one log line, and reports the process's
 * resident memory. The summary without arguments reads fresh facts and passes them to the overload
 * that does the formatting, so that one can be used with made-up facts. A process-wide atomic flag
 * limits the log line to a single attempt.
 */
#include "Brookvoice/Foundation/SystemInfo.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/env/SystemFacts.h"

namespace brookvoice {

namespace {

// The one process-wide "already logged" flag.
std::atomic<bool> didLog{false};

}  // namespace

SystemInfo::HostFacts SystemInfo::HostFacts::read() {
    const platform::MachineFacts machine = platform::machineFacts();
    HostFacts facts;
    facts.osVersion = machine.kernelRelease;
    facts.cpuBrand = machine.processorModel;
    facts.hardwareModel = machine.productName;
    facts.activeProcessors = machine.onlineProcessors;
    facts.processors = machine.processors;
    facts.physicalMemoryBytes = machine.physicalMemoryBytes;
    facts.translated = false;  // no binary translation layer is detected on Linux
    return facts;
}

// Chosen by the compiler's target macros, so it describes the build and is not looked up at run
// time.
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
    // An empty string counts as missing, so a blank brand still falls through to the model.
    if (brand && !brand->empty()) return *brand;
    if (model && !model->empty()) return *model;
    return "UnknownChip";
}

std::string SystemInfo::formatMemory(std::uint64_t bytes) {
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The limit of 5 is the last index of units, so larger values stay in PB. For example,
    // 1610612736 bytes is divided three times to reach 1.5 and unit 3, giving "1.5 GB".
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Whole values and those from 100 up get no decimal: 16 GB prints as "16 GB" and 150.7 MB as
    // "151 MB". Testing the size first means the integer cast sees just values below 100.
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
    // The exchange sets the flag and returns its old value in one step, so of several threads
    // calling at once one goes on. The summary is built after this test, which keeps later calls
    // cheap.
    if (didLog.exchange(true)) return;
    logger.info("Host environment: " + summary());
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return platform::residentMemoryBytes(); }
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return platform::peakResidentMemoryBytes(); }

}  // namespace brookvoice
