/*
 * Caps the memory the process can map by setting soft and hard limits together, unless the hard
 * limit is already lower.
 */
#include "platform/process/AddressSpace.h"

#include <sys/resource.h>

namespace platform {

bool limitAddressSpace(std::uint64_t bytes) {
    const rlim_t limit = static_cast<rlim_t>(bytes);
    rlimit current{};
    if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max < limit)
        return true;
    rlimit wanted{limit, limit};
    return ::setrlimit(RLIMIT_AS, &wanted) == 0;
}

}  // namespace platform
