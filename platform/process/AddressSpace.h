#pragma once
// How much memory this process may map, for a helper process that loads
// what it can't trust to ask for a sensible amount.
#include <cstdint>

namespace platform {

// Limits the address space this process (and what it starts) may map to
// `bytes`: an allocation past it fails instead of taking the computer's
// memory. A lower limit already in force stays; false when the system
// refuses.
bool limitAddressSpace(std::uint64_t bytes);

}  // namespace platform
