#pragma once
// Everything the phone inbox does to the file system, behind one interface
// so its rules can also run against a scripted folder. The folder is one
// that the user's own file-sync app fills from the phone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace scribwell {

struct PhoneInboxEntry {
    enum class Status {
        delivered,  // the file's content is on this computer
        waiting,    // the file is listed, its content still has to come down
    };
    std::filesystem::path file;
    Status status = Status::delivered;
    int64_t bytes = 0;
    // When its content last changed, in nanoseconds since 1970 (0: not known).
    int64_t modifiedNs = 0;
    // Whether a program still holds it open for writing (a copy or download
    // under way).
    bool heldOpen = false;
    bool operator==(const PhoneInboxEntry&) const = default;
};

class PhoneInboxFiles {
public:
    virtual ~PhoneInboxFiles() = default;
    // Makes the folder usable (creating it); throws on failure.
    virtual void prepare(const std::filesystem::path& folder) = 0;
    // The recordings directly in the folder; throws when it can't be read.
    virtual std::vector<PhoneInboxEntry> list(const std::filesystem::path& folder) = 0;
    // Asks for a waiting file's content; never fails towards the caller.
    virtual void startDownload(const std::filesystem::path& file) = 0;
    // Moves the file into the folder under a free name; throws on failure.
    virtual void move(const std::filesystem::path& file, const std::filesystem::path& folder) = 0;
    // Free space of the folder's volume, in bytes; none when unknown.
    virtual std::optional<int64_t> freeBytes(const std::filesystem::path& folder) = 0;
};

}  // namespace scribwell
