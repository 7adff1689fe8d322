#include "Brookvoice/TTS/TtsFiles.h"

#include <system_error>

#include "platform/fs/AtomicFile.h"

namespace brookvoice::tts_files {

std::string readWholeFile(const std::filesystem::path& path, std::size_t limit) {
    platform::FileRead read = platform::readRegularFile(path, limit);
    if (!read)
        throw std::filesystem::filesystem_error(read.reason.empty() ? "cannot read file" : "cannot read file: " + read.reason,
                                                path, std::error_code(read.errorNumber, std::generic_category()));
    return std::move(*read.bytes);
}

bool existsAt(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace brookvoice::tts_files
