#pragma once
// How this process's allocator gives memory back to the system.
//
// The allocator keeps freed blocks in its heaps for the next allocation; a
// long-running program that has just freed much (a recording's buffers)
// asks for the whole free pages to go back.
namespace platform {

// Gives the whole free pages inside the heaps back to the system now, for
// after a piece of work that freed much (a recording ended). True when some
// were returned.
bool returnFreedHeapPages();

}  // namespace platform
