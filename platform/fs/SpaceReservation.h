#pragma once
// Room set aside on the disk for a file before it is needed: a recording's
// track sidecar, the record a stop on a full disk must still be able to
// write.
#include <sys/types.h>

namespace platform {

// Gives the first `bytes` of the open file `fd` blocks of their own on the
// disk, so that writes into them find room when the disk has filled up.
// A copy-on-write file system (btrfs) keeps no such promise: once it is full
// it refuses those writes too, with an error; callers must take that road as
// well. Where the file system can't reserve space, zeros are written out
// instead. 0, or the error number (ENOSPC: no room even now).
int reserveSpace(int fd, off_t bytes);

}  // namespace platform
