/*
 * Asks the system about one path and turns the answer or the refusal into a FileStatus. The path
 * lookups differ only in whether stat follows a link or lstat stops at it; they and statusFrom
 * hand the call's result to one shared converter. Birth time needs a statx call of its own, since
 * struct stat has no field for it.
 */
#include "platform/fs/FileStatus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace fs = std::filesystem;

namespace {

fs::file_type typeOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return fs::file_type::regular;
        case S_IFDIR: return fs::file_type::directory;
        case S_IFLNK: return fs::file_type::symlink;
        case S_IFIFO: return fs::file_type::fifo;
        case S_IFSOCK: return fs::file_type::socket;
        case S_IFCHR: return fs::file_type::character;
        case S_IFBLK: return fs::file_type::block;
        default: return fs::file_type::unknown;
    }
}

FileStatus examined(int result, const struct stat& st) {
    FileStatus status;
    if (result != 0) {
        // errno is still the failed call's only while no other call comes between the two. The
        // type stays not_found for every error, so EACCES differs from ENOENT by errorNumber
        // alone.
        status.errorNumber = errno;
        return status;
    }
    status.type = typeOf(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    status.modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    return status;
}

}  // namespace

double FileStatus::modifiedSeconds() const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
    // Rounding down keeps the nanosecond part from going negative before 1970: -0.25 s splits into
    // -1 s and 750000000 ns, which add up to -0.25 again.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(seconds.count()) + static_cast<double>((since - seconds).count()) / 1e9;
}

FileStatus statusFrom(int result, const struct stat& st) noexcept { return examined(result, st); }

std::optional<std::chrono::system_clock::time_point> fileBirthTime(const fs::path& path) noexcept {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
    if (!(info.stx_mask & STATX_BTIME)) return std::nullopt;
    const auto since = std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

FileStatus statusOf(const fs::path& path) noexcept {
    struct stat st {};
    const int result = ::stat(path.c_str(), &st);
    return examined(result, st);
}

FileStatus entryStatusOf(const fs::path& path) noexcept {
    struct stat st {};
    const int result = ::lstat(path.c_str(), &st);
    return examined(result, st);
}

}  // namespace platform
