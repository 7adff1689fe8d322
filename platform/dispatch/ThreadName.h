#pragma once
// A name for the calling thread, as the system's tools (top, a debugger)
// show it.
#include <string>

namespace platform {

// Names the calling thread; the system keeps at most 15 bytes of it.
void nameThisThread(const std::string& name);

}  // namespace platform
