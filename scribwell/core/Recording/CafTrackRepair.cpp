/*
 * Walks the chunks of a CAF file until it meets the data chunk, then compares the stated size with
 * the bytes that really follow. A differing size is overwritten in place and synced; the audio
 * itself is never touched. The path overload only opens the parent folder and hands over to the
 * other.
 */
#include "scribwell/core/Recording/CafTrackRepair.h"

#include <cstdint>
#include <cstring>

#include "platform/fs/OpenFolder.h"

namespace scribwell {
namespace {

int64_t bigEndian64(const unsigned char* b) {
    // Shifts are done unsigned; eight 0xFF bytes come out as -1 after the cast.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

}  // namespace

CafRepairResult repairCafTrack(const std::filesystem::path& path) {
    return repairCafTrack(platform::OpenFolder(path.parent_path()), path.filename().string());
}

CafRepairResult repairCafTrack(const platform::OpenFolder& folder, std::string_view name) {
    platform::OpenFile file = folder.openForWriting(name, platform::OpenFolder::Write::existing);
    if (!file) return CafRepairResult::notRepairable;
    const struct stat st = file.status();
    const int64_t fileSize = st.st_size;

    unsigned char header[8];
    if (file.readAllAt(header, 8, 0) != 0 || std::memcmp(header, "caff", 4) != 0) return CafRepairResult::notRepairable;

    int64_t offset = 8;
    // A chunk header takes 12 bytes: a 4-byte type and an 8-byte size.
    while (offset + 12 <= fileSize) {
        unsigned char chunk[12];
        if (file.readAllAt(chunk, 12, uint64_t(offset)) != 0) return CafRepairResult::notRepairable;
        int64_t declared = bigEndian64(chunk + 4);
        int64_t body = offset + 12;
        if (std::memcmp(chunk, "data", 4) == 0) {
            int64_t actual = fileSize - body;
            if (declared == actual) return CafRepairResult::consistent;
            // The edit count (4 bytes) opens the chunk; anything shorter is
            // a header written before any audio.
            if (actual < 4) return CafRepairResult::notRepairable;
            unsigned char size[8];
            // Writes the most significant byte first, as bigEndian64 reads it: 258 ends in the
            // bytes 1 and 2.
            for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(static_cast<uint64_t>(actual) >> (56 - 8 * i));
            if (file.writeAllAt(std::string_view(reinterpret_cast<const char*>(size), 8), uint64_t(offset) + 4) != 0 ||
                file.sync() != 0)
                return CafRepairResult::unwritten;
            // Keep the file's times: they date the end of the recording.
            file.setTimesFrom(st);
            return CafRepairResult::repaired;
        }
        // Tested only after the data chunk, whose size may validly be -1 for "not known yet". For
        // other chunks a negative size would send the walk backwards.
        if (declared < 0) return CafRepairResult::notRepairable;
        offset = body + declared;
    }
    return CafRepairResult::notRepairable;
}

}  // namespace scribwell
