/*
 * Reads whole files under a size limit and carries a fetch from a private temporary folder to its
 * final place. A StagingFolder is made first, moveIntoPlace renames the finished result out of it,
 * and the destructor deletes what remains.
 */
#include "Brookvoice/TTS/TtsFiles.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"

namespace brookvoice::tts_files {

std::string readWholeFile(const std::filesystem::path& path, std::size_t limit) {
    platform::FileRead read = platform::readRegularFile(path, limit);
    if (!read)
        throw std::filesystem::filesystem_error(read.reason.empty() ? "cannot read file" : "cannot read file: " + read.reason,
                                                path, std::error_code(read.errorNumber, std::generic_category()));
    return std::move(*read.bytes);
}

StagingFolder::StagingFolder(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    // mkdtemp overwrites the six X characters in this buffer with a unique suffix, so afterwards
    // pattern holds the real folder name.
    std::string pattern = (parent / ".fetch-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("cannot create a staging folder", parent,
                                                std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

StagingFolder::~StagingFolder() {
    // An exception must not leave a destructor, so a failed removal is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void moveIntoPlace(const std::filesystem::path& fetched, const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    std::error_code moved;
    std::filesystem::rename(fetched, destination, moved);
    // A failed rename is accepted when something already stands at the destination; the fetched
    // entry then stays where it was.
    if (moved && !platform::entryExists(destination))
        throw std::filesystem::filesystem_error("cannot move the download into place", fetched, destination, moved);
}

}  // namespace brookvoice::tts_files
