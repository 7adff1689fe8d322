#pragma once
// What the system tells about the machine (kernel, processor, memory) and
// about this process's memory, for logs and for choices that depend on the
// machine's size.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct MachineFacts {
    std::string kernelRelease;                   // empty when the system doesn't say
    std::optional<std::string> processorModel;   // the processor's model name
    std::optional<std::string> productName;      // the machine's product name from its firmware
    long onlineProcessors = 0;
    long processors = 0;
    std::uint64_t physicalMemoryBytes = 0;       // 0 when unknown
};

MachineFacts machineFacts();

// The machine's name on the network as the system has it; empty when it
// has none.
std::string hostName();

// This process's resident memory now, and its peak, in bytes; nothing when
// the system doesn't say.
std::optional<std::uint64_t> residentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

}  // namespace platform
