#include "platform/process/HeapMemory.h"

#include <malloc.h>

#include <climits>

namespace platform {

bool returnLargeBlocksWhenFreed(std::size_t largeBlock) {
    if (largeBlock > static_cast<std::size_t>(INT_MAX)) return false;
    const int bytes = static_cast<int>(largeBlock);
    // Setting either limit fixes both for the run: the allocator no longer
    // raises them as blocks come and go.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, bytes) == 1;
    const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, bytes) == 1;
    return mapped && trimmed;
}

bool returnFreedHeapPages() { return ::malloc_trim(0) == 1; }

}  // namespace platform
