#pragma once
// How this process's allocator gives memory back to the system.
//
// By default the allocator raises its limits for mapping a block on its own
// and for trimming the heap the first time it frees a large mapped block. A
// long-running program then keeps every later large block (a recording's
// track buffers, a decoded clip) in its heaps once freed, resident until it
// quits.
#include <cstddef>

namespace platform {

// Blocks of `largeBlock` bytes and more are mapped on their own and
// unmapped when freed, and a heap's free top beyond that is given back, for
// the rest of the run. False when the allocator refuses.
bool returnLargeBlocksWhenFreed(std::size_t largeBlock = 128 * 1024);

// Gives the whole free pages inside the heaps back to the system now, for
// after a piece of work that freed much (a recording ended). True when some
// were returned.
bool returnFreedHeapPages();

}  // namespace platform
