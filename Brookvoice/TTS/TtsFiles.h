#pragma once
// File helpers of the synthesis code.
#include <filesystem>
#include <string>

namespace brookvoice::tts_files {

// Model assets (lexicons, vocabularies, reading tables) are read whole; a
// file larger than this is refused rather than read into memory.
inline constexpr std::size_t assetSizeLimit = std::size_t(512) << 20;

// The whole regular file's bytes. Throws std::filesystem::filesystem_error
// naming the file and the system's reason when it cannot be read, is not a
// regular file or is larger than the limit.
std::string readWholeFile(const std::filesystem::path& path, std::size_t limit = assetSizeLimit);

// A folder of its own inside `parent` (created when missing) for one fetch,
// removed with what is left in it when done: two fetches of one asset never
// share a temporary, and what they move out of it lands whole.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Moves a finished fetch into place. When another fetch put the same asset
// there first, that one is kept and this one is left to be removed.
void moveIntoPlace(const std::filesystem::path& fetched, const std::filesystem::path& destination);

}  // namespace brookvoice::tts_files
