#include "platform/fs/FileModes.h"

#include <sys/stat.h>

#include <atomic>

namespace platform {

namespace {
// -1 until the program makes its files private.
std::atomic<int> usersMask{-1};
}  // namespace

void keepNewFilesPrivate() {
    const mode_t found = ::umask(0777 & ~privateFolderMode);
    // A second call finds the private mask: the user's is the first one found.
    int unset = -1;
    usersMask.compare_exchange_strong(unset, static_cast<int>(found));
}

std::optional<mode_t> usersFileMask() {
    const int mask = usersMask.load();
    if (mask < 0) return std::nullopt;
    return static_cast<mode_t>(mask);
}

}  // namespace platform
