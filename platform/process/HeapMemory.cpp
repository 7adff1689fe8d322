#include "platform/process/HeapMemory.h"

#include <malloc.h>

namespace platform {

bool returnFreedHeapPages() { return ::malloc_trim(0) == 1; }

}  // namespace platform
