#pragma once
// A one-line description of the host for the logs, written once per process,
// and the process's resident memory.
#include <cstdint>
#include <optional>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

struct SystemInfo {
    // What the summary is made of; `read()` gathers it from the system.
    struct HostFacts {
        std::string osVersion;                 // kernel release
        std::optional<std::string> cpuBrand;   // "model name" of /proc/cpuinfo
        std::optional<std::string> hardwareModel;  // the machine's product name
        long activeProcessors = 0;
        long processors = 0;
        std::uint64_t physicalMemoryBytes = 0;
        bool translated = false;               // running under binary translation
        static HostFacts read();
    };

    // "Linux <release>, arch=<arch>, chip=<chip>, cores=<active>/<all>,
    // mem=<memory>, rosetta=<true|false>"
    static std::string summary();
    static std::string summary(const HostFacts& facts);
    // The CPU brand, else the hardware model, else "UnknownChip".
    static std::string chipName(const std::optional<std::string>& brand, const std::optional<std::string>& model);
    // Memory as a byte count in binary units, for example "16 GB" or "1.5 GB".
    static std::string formatMemory(std::uint64_t bytes);
    // The architecture the package was built for.
    static const char* architecture();

    // Logs "Host environment: " and the summary at info level the first time
    // it is called in the process; later calls do nothing.
    static void logOnce(const AppLogger& logger);

    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
};

}  // namespace brookvoice
