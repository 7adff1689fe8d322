#pragma once
// Room set aside on the disk for a file before it is needed: a recording's
// track sidecar, the record a stop on a full disk must still be able to
// write.
#include <sys/types.h>

namespace platform {

// Gives the first `bytes` of the open, empty file `fd` blocks of their own
// on the disk, so that writes into them find room when the disk has filled
// up. On a copy-on-write file system (btrfs) every write of a block needs a
// new one, reserved or not; the file is therefore first marked to be
// written in place (no copy-on-write, which such a file system takes only
// while the file is empty), and then its writes into the reserved blocks
// keep finding room on a full disk too. Where neither can be had, the
// writers must still take the road of a write that fails. Where the file
// system can't reserve space, zeros are written out instead. 0, or the
// error number (ENOSPC: no room even now).
int reserveSpace(int fd, off_t bytes);

}  // namespace platform
