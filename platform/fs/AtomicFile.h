#pragma once
// Whole-file writes that another process never sees half done: a temporary
// file in the same folder (created exclusively, already carrying its final
// mode), written, flushed, fsync'ed and renamed over the target.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fs/FileModes.h"

namespace platform {

class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int errorNumber) : std::runtime_error(what), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// What the program writes is the user's own (meetings, transcripts, keys):
// new files and folders are private unless a caller says otherwise.
struct AtomicWriteOptions {
    // Mode of a file that does not exist yet.
    mode_t newFileMode = privateFileMode;
    // A file that exists keeps its mode; when false, `newFileMode` always applies.
    bool keepExistingMode = true;
    // Create missing parent folders with this mode.
    std::optional<mode_t> createParents = privateFolderMode;
};

// The name of a new temporary file for `name` in its folder, as every
// atomic write of the program makes them: "." name "." ten letters or
// digits ".tmp"; and whether `entry` is such a name. A write the program
// ended under leaves one behind, which whoever finishes that file after a
// crash may remove.
std::string temporaryNameFor(const std::string& name);
bool isTemporaryOf(std::string_view entry, std::string_view name);

// Throws FileError; on failure the target is untouched and no temporary file is left.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Size caps of files the program reads whole: a JSON document or text file,
// and an API key file.
inline constexpr size_t jsonSizeLimit = size_t(16) << 20;
inline constexpr size_t keySizeLimit = size_t(64) << 10;

// A whole file's bytes, or why there are none.
struct FileRead {
    std::optional<std::string> bytes;
    int errorNumber = 0;  // ENOENT for a missing file
    std::string reason;   // for example "it is not a regular file"
    explicit operator bool() const { return bytes.has_value(); }
};

// Reads a whole regular file of at most `limit` bytes. A folder, FIFO,
// device or socket is refused without a byte being read (a FIFO would block
// and a device may never end), and so is a file longer than the limit.
FileRead readRegularFile(const std::filesystem::path& path, size_t limit = jsonSizeLimit);

// As readRegularFile; nothing when the file is missing, unreadable, not a
// regular file or longer than the limit.
std::optional<std::string> readFile(const std::filesystem::path& path, size_t limit = jsonSizeLimit);

// Creates `dir` and its missing parents with `mode` (existing folders are left
// as they are). Throws FileError; the second form reports in `error` instead.
void createDirectories(const std::filesystem::path& dir, mode_t mode = privateFolderMode);
void createDirectories(const std::filesystem::path& dir, mode_t mode, std::error_code& error) noexcept;

}  // namespace platform
