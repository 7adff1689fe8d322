#pragma once
// The one way to read a file that sits in a folder other people and programs
// can write into (a meeting folder, the dictation recordings, the phone
// inbox): the file's name is resolved beneath the folder and nowhere else, the
// open never blocks, and only a regular file of at most a stated size is
// taken. Anything else there under that name (a named pipe, a device, a
// socket, a link that leads out of the folder, a folder where a file belongs,
// a file over the size) counts as missing, and is logged once per path for
// the life of the process.
//
// Names are resolved by the kernel (openat2 with RESOLVE_BENEATH and no
// magic links) where it offers that, and otherwise by a walk from the
// folder's descriptor, one component at a time, that opens nothing through a
// link and follows a link only when its target stays beneath the folder. An
// absolute link that resolves to a place beneath the folder is followed too
// (the kernel refuses all of them; the walk then takes over).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/AtomicFile.h"

namespace platform {

// A regular file open for reading, or why there is none. Closes on destruction.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Its status when it was opened.
    const struct stat& status() const { return status_; }
    uint64_t size() const { return uint64_t(status_.st_size); }
    // Why it is not open: ENOENT when there is no such file (not logged),
    // another number when something odd is there (see `reason`).
    int errorNumber() const { return errorNumber_; }
    const std::string& reason() const { return reason_; }

    // Reads up to `count` more bytes, never beyond the size limit it was
    // opened with; 0 at the end, -1 on a failed read (errno says why) or
    // when the file has grown past the limit meanwhile (errno EFBIG).
    ssize_t readSome(char* into, size_t count);
    // The rest of the bytes it held when it was opened (a file that reports
    // no size, to its end within the limit): the bytes, or why there are none.
    FileRead readAll();
    // The same from `offset` on (the end of a long log, say).
    FileRead readFrom(uint64_t offset);

    // Made by the open calls below.
    OpenFile(int fd, const struct stat& status, size_t limit);
    static OpenFile refused(int errorNumber, std::string reason);

private:
    int fd_ = -1;
    struct stat status_ {};
    size_t limit_ = 0;
    size_t taken_ = 0;
    int errorNumber_ = 0;
    std::string reason_;
};

// A folder held open, to open the files beneath it and to tell which of them
// are there from one listing. Closes on destruction.
class OpenFolder {
public:
    struct Entry {
        std::string name;
        unsigned char type;  // DT_REG, DT_DIR, DT_LNK, ... as the listing gives it (DT_UNKNOWN when it doesn't)
    };

    OpenFolder() = default;
    // The folder at `dir`, a path the program chose (links in it are followed).
    explicit OpenFolder(const std::filesystem::path& dir);
    // The folder `name` beneath `parent`, resolved as a file is.
    OpenFolder(const OpenFolder& parent, std::string_view name);
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int errorNumber() const { return errorNumber_; }
    const std::filesystem::path& path() const { return path_; }

    // The folder's entries but "." and "..", by name (in byte order), listed
    // on the first call and kept: afterwards a name that is not among them is
    // known to be missing without asking the file system again. Empty when it
    // can't be listed.
    const std::vector<Entry>& entries() const;
    // Whether the listing holds `name`, whatever it is.
    bool lists(std::string_view name) const;
    // Whether a regular file of at most `limit` bytes is there under `name`,
    // beneath the folder. Answered from the listing alone when there is one,
    // the name is listed as a plain file and its size doesn't matter.
    bool hasFile(std::string_view name, size_t limit = SIZE_MAX) const;
    // Opens the regular file `name` (a relative path) beneath the folder.
    OpenFile open(std::string_view name, size_t limit = jsonSizeLimit) const;
    // Reads the regular file `name` beneath the folder whole.
    FileRead read(std::string_view name, size_t limit = jsonSizeLimit) const;

private:
    enum class Listed { no, yes, failed };
    // Whether the listing (when there is one) rules `name` out, and the entry when it holds it.
    const Entry* listedEntry(std::string_view name, bool& ruledOut) const;

    int fd_ = -1;
    int errorNumber_ = 0;
    std::filesystem::path path_;
    mutable Listed listed_ = Listed::no;
    mutable std::vector<Entry> entries_;
};

// The regular file `name` beneath the folder `dir`, open or refused.
OpenFile openBeneath(const std::filesystem::path& dir, std::string_view name, size_t limit = jsonSizeLimit);
// The regular file `name` beneath the folder `dir`, read whole.
FileRead readBeneath(const std::filesystem::path& dir, std::string_view name, size_t limit = jsonSizeLimit);
// As readBeneath: the bytes, or nothing when the file is missing or odd.
std::optional<std::string> readFileBeneath(const std::filesystem::path& dir, std::string_view name,
                                           size_t limit = jsonSizeLimit);

// The regular file at `path`, links followed wherever they lead: for the
// program's own files (its configuration, models), never a meeting's. It is
// looked at before it is opened, since opening a device can have effects of
// its own.
OpenFile openRegularFile(const std::filesystem::path& path, size_t limit = jsonSizeLimit);

// How names are resolved beneath a folder. The kernel's way is used wherever
// it exists; tests switch to the walk to check it behaves the same.
enum class BeneathResolution { kernel, walk };
void resolveBeneathBy(BeneathResolution resolution);
BeneathResolution beneathResolution();

}  // namespace platform
