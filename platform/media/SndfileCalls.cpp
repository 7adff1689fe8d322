#include "platform/media/SndfileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/loader/BundledLibrary.h"
#include "platform/media/MediaError.h"

namespace platform {

SNDFILE* SndfileCalls::openDuplicate(int fd, int mode, SF_INFO* info) const {
    int own = -1;
    // A reader gets the very file opened anew through the process's own
    // descriptor table (no name is looked up), so its position is its own
    // and two readers of one file don't move each other's; a writer, or a
    // process without /proc, a duplicate.
    if (mode == SFM_READ)
        own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (own < 0) own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    // The library takes the descriptor's position for the file's start.
    ::lseek(own, 0, SEEK_SET);
    return this->openFd(own, mode, info, SF_TRUE);
}

const SndfileCalls& SndfileCalls::shared() {
    try {
        return BundledLibrary::table<SndfileCalls>("the sound-file library");
    } catch (const BundledLibraryError& e) {
        throw MediaError(e.what());
    }
}

}  // namespace platform
