#pragma once
// Fresh random bytes from the kernel on every call: nothing seeded once that
// a forked process would repeat.
#include <cstddef>

namespace platform {

// Fills `count` bytes at `out`; the standard library's random device stands
// in when the kernel's source can't be read.
void fillRandom(unsigned char* out, std::size_t count);

}  // namespace platform
