/*
 * Opens a file, takes its size from the open descriptor and maps that many bytes; the descriptor
 * lasts only for the constructor, the mapping until the destructor.
 */
#include "platform/fs/ReadOnlyMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/AtomicFile.h"

namespace platform {

namespace {
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
    throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(err), err);
}
}  // namespace

ReadOnlyMapping::ReadOnlyMapping(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("couldn't open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        fail("couldn't examine", path, err);
    }
    // mmap refuses a length of zero with EINVAL, so an empty file keeps the null address and zero
    // length.
    if (st.st_size > 0) {
        void* address = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            const int err = errno;
            ::close(fd);
            fail("couldn't map", path, err);
        }
        // The mapping outlives the descriptor closed below.
        address_ = address;
        length_ = static_cast<size_t>(st.st_size);
    }
    ::close(fd);
}

ReadOnlyMapping::~ReadOnlyMapping() {
    // Null only for an empty file.
    if (address_) ::munmap(address_, length_);
}

}  // namespace platform
