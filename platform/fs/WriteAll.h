#pragma once
// Writing every byte or saying why not: a write the kernel cuts short (a
// signal, a pipe's room, a disk that fills part-way) is carried on from where
// it stopped, and a failure comes back as its error number, never dropped.
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace platform {

// Writes `size` bytes at the descriptor's position (its end, when it was
// opened to append): 0, or the error number (EIO when the kernel takes no
// byte without saying why; EAGAIN from a descriptor that doesn't wait).
int writeAll(int fd, const void* bytes, size_t size);
int writeAll(int fd, std::string_view bytes);

// The same at `offset`, leaving the descriptor's position where it was.
int pwriteAll(int fd, const void* bytes, size_t size, off_t offset);

}  // namespace platform
