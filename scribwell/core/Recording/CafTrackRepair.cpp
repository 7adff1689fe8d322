#include "scribwell/core/Recording/CafTrackRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace scribwell {
namespace {

bool readAt(int fd, void* into, size_t size, off_t at) {
    auto* p = static_cast<char*>(into);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t bigEndian64(const unsigned char* b) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

CafRepairResult repairCafTrack(const std::filesystem::path& path) {
    Fd file{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0) return CafRepairResult::notRepairable;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return CafRepairResult::notRepairable;
    const int64_t fileSize = st.st_size;

    unsigned char header[8];
    if (!readAt(file.fd, header, 8, 0) || std::memcmp(header, "caff", 4) != 0) return CafRepairResult::notRepairable;

    int64_t offset = 8;
    while (offset + 12 <= fileSize) {
        unsigned char chunk[12];
        if (!readAt(file.fd, chunk, 12, offset)) return CafRepairResult::notRepairable;
        int64_t declared = bigEndian64(chunk + 4);
        int64_t body = offset + 12;
        if (std::memcmp(chunk, "data", 4) == 0) {
            int64_t actual = fileSize - body;
            if (declared == actual) return CafRepairResult::consistent;
            // The edit count (4 bytes) opens the chunk; anything shorter is
            // a header written before any audio.
            if (actual < 4) return CafRepairResult::notRepairable;
            unsigned char size[8];
            for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(static_cast<uint64_t>(actual) >> (56 - 8 * i));
            if (::pwrite(file.fd, size, 8, offset + 4) != 8) return CafRepairResult::notRepairable;
            ::fsync(file.fd);
            // Keep the file's times: they date the end of the recording.
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(file.fd, times);
            return CafRepairResult::repaired;
        }
        if (declared < 0) return CafRepairResult::notRepairable;
        offset = body + declared;
    }
    return CafRepairResult::notRepairable;
}

}  // namespace scribwell
