/*
 * Looks up a file's birth time with statx and its modification time with stat, both following
 * links, and brings them to system_clock through one helper; a failed call gives nullopt.
 */
#include "platform/fs/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace chr = std::chrono;

namespace {
chr::system_clock::time_point timeOf(int64_t seconds, uint32_t nanoseconds) {
    return chr::system_clock::time_point(chr::duration_cast<chr::system_clock::duration>(chr::seconds(seconds) +
                                                                                      chr::nanoseconds(nanoseconds)));
}
}  // namespace

std::optional<chr::system_clock::time_point> fileBirthTime(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
    // statx can succeed on a file system that keeps no birth time; without this bit the zeroed
    // field would read as 1970.
    if (!(info.stx_mask & STATX_BTIME)) return std::nullopt;
    return timeOf(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
}

std::optional<chr::system_clock::time_point> fileModificationTime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return timeOf(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
}

}  // namespace platform
