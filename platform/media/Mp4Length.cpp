#include "platform/media/Mp4Length.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/fs/OpenFolder.h"

namespace platform {
namespace {

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The body of the first box of `type` between `from` and `to` (offsets of
// its first byte and one past its last); nothing when there is none or a
// box's size leads outside.
std::optional<std::pair<uint64_t, uint64_t>> findBox(const OpenFile& file, uint64_t from, uint64_t to, const char* type) {
    uint64_t at = from;
    while (at + 8 <= to) {
        unsigned char header[16];
        if (file.readAllAt(header, 8, at) != 0) return std::nullopt;
        uint64_t size = bigEndian(header, 4);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (at + 16 > to || file.readAllAt(header + 8, 8, at + 8) != 0) return std::nullopt;
            size = bigEndian(header + 8, 8);
            headerSize = 16;
        } else if (size == 0) {
            size = to - at;  // to the end
        }
        if (size < headerSize || size > to - at) return std::nullopt;
        if (std::memcmp(header + 4, type, 4) == 0) return std::pair{at + headerSize, at + size};
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> mp4DeclaredSeconds(const OpenFile& file) {
    const uint64_t end = file.size();
    unsigned char first[8];
    if (end < 8 || file.readAllAt(first, 8, 0) != 0 || std::memcmp(first + 4, "ftyp", 4) != 0) return std::nullopt;
    const auto movie = findBox(file, 0, end, "moov");
    if (!movie) return std::nullopt;
    const auto header = findBox(file, movie->first, movie->second, "mvhd");
    if (!header) return std::nullopt;
    // Version and flags, two dates, the time scale and the duration: 32-bit
    // dates and duration in version 0, 64-bit ones in version 1.
    unsigned char body[32];
    const uint64_t length = header->second - header->first;
    if (length < 1 || file.readAllAt(body, 1, header->first) != 0) return std::nullopt;
    const bool wide = body[0] == 1;
    const size_t needed = wide ? 32 : 20;
    if (body[0] > 1 || length < needed || file.readAllAt(body, needed, header->first) != 0) return std::nullopt;
    const uint64_t scale = bigEndian(body + (wide ? 20 : 12), 4);
    const uint64_t duration = wide ? bigEndian(body + 24, 8) : bigEndian(body + 16, 4);
    const uint64_t unknown = wide ? UINT64_MAX : UINT32_MAX;
    if (scale == 0 || duration == 0 || duration == unknown) return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(scale);
}

}  // namespace platform
