#pragma once
// What the file system says about one entry at a path: its kind, size, when
// its content last changed and its inode, or why it can't say. The answer of
// a moment, for fingerprints and for telling "nothing there" from "can't
// look"; opening or reading a file goes through the calls made for that.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace platform {

struct FileStatus {
    // 0 when the entry was examined; ENOENT (or ENOTDIR) when nothing is
    // there; another number when it can't be examined.
    int errorNumber = 0;
    std::filesystem::file_type type = std::filesystem::file_type::not_found;
    std::uint64_t size = 0;
    // When its content last changed, to the nanosecond the system keeps.
    std::chrono::system_clock::time_point modified;
    std::uint64_t inode = 0;
    // The file system it is on: with the inode, what names the file itself.
    std::uint64_t device = 0;

    explicit operator bool() const { return errorNumber == 0; }
    bool isRegularFile() const { return type == std::filesystem::file_type::regular; }
    bool isDirectory() const { return type == std::filesystem::file_type::directory; }
    // `modified` in seconds since the epoch, as whole seconds plus their
    // nanoseconds in billionths (the form stored fingerprints have).
    double modifiedSeconds() const;
};

// When the file at `path` was made (its birth time), as the file system
// tells it; nothing where it keeps none or the file can't be looked at.
std::optional<std::chrono::system_clock::time_point> fileBirthTime(const std::filesystem::path& path) noexcept;

// The status at `path`, its links followed.
FileStatus statusOf(const std::filesystem::path& path) noexcept;
// The status of the entry at `path` itself, a symbolic link as a link.
FileStatus entryStatusOf(const std::filesystem::path& path) noexcept;

// The status a system call answered (`result` 0, `st` filled) or refused
// (errno says why): for the platform's other layers.
FileStatus statusFrom(int result, const struct stat& st) noexcept;

}  // namespace platform
