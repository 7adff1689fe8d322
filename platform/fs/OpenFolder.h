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
// It is the one way to write there too: a file is created, opened to append
// or to update, or replaced whole, in the folder (or a folder beneath it)
// and nowhere else. The last component is never followed as a link, and
// anything but a regular file under the name (a link, a named pipe, a
// device, a folder) makes that one call fail with the reason, logged once
// per path; no write waits on it and no byte lands outside.
//
// Names are resolved by the kernel (openat2 with RESOLVE_BENEATH and no
// magic links) where it offers that, and otherwise by a walk from the
// folder's descriptor, one component at a time, that opens nothing through a
// link and follows a link only when its target stays beneath the folder. An
// absolute link that resolves to a place beneath the folder is followed too
// (the kernel refuses all of them; the walk then takes over). A kernel or a
// sandbox that refuses openat2 itself (ENOSYS, or EPERM or EACCES from a
// filter) switches the process to the walk for good.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/FileStatus.h"

namespace platform {

// A regular file open, or why there is none. Closes on destruction.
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
    // Its status now (it may have changed since it was opened): nothing when
    // it is not open or can't be looked at.
    std::optional<struct stat> statusNow() const;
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

    // For a file opened by one of the folder's write calls. Every byte of
    // `bytes` at the file's position (at its end, for one opened to append),
    // or at `offset`: 0, or the error number (EBADF when it is not open).
    int writeAll(std::string_view bytes);
    int writeAllAt(std::string_view bytes, uint64_t offset);
    // Flushes its data to the disk: 0, or the error number.
    int sync();
    // Cuts or extends it to `size` bytes: 0, or the error number.
    int truncate(uint64_t size);
    // Exactly `size` bytes from `offset` into `into`: 0, or the error number
    // (EIO when the file ends first). Its position does not move.
    int readAllAt(void* into, size_t size, uint64_t offset) const;
    // How many of its bytes hold data, its holes left out (a sparse file
    // counts its holes in its size but holds nothing there; a file system
    // that can't tell holes counts every byte). Nothing when it is not open
    // or can't be asked. Its position does not move.
    std::optional<uint64_t> dataBytes() const;
    // Gives it the access and modification times of `status` (kept from
    // before a change that must not look like one).
    int setTimesFrom(const struct stat& status);
    // Hands the descriptor over (to a library that closes it): -1 when not open.
    int release();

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
        // As the listing says: a plain file, a folder (the name itself, not
        // what a link there leads to). Neither when the listing can't tell.
        bool isFile() const { return type == DT_REG; }
        bool isFolder() const { return type == DT_DIR; }
        bool isLink() const { return type == DT_LNK; }
    };

    OpenFolder() = default;
    // The folder at `dir`, a path the program chose (links in it are followed).
    explicit OpenFolder(const std::filesystem::path& dir);
    // The folder `name` beneath `parent`, resolved as a file is.
    OpenFolder(const OpenFolder& parent, std::string_view name);
    // The folder that is the entry `name` of `parent` itself (one name, no
    // path): a link under the name is refused (ELOOP) wherever it leads,
    // beneath the parent or out of it, and so is anything but a folder
    // (ENOTDIR). For a look through a folder's entries that must reach each
    // folder under its own name only.
    static OpenFolder entryOf(const OpenFolder& parent, std::string_view name);
    // This very folder opened again, under the same name, wherever it
    // stands now: for an owner of its own (a file made in it that keeps its
    // folder for the files beside it). Not open, with the reason, when this
    // one is not.
    OpenFolder again() const;
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int errorNumber() const { return errorNumber_; }
    const std::filesystem::path& path() const { return path_; }
    // A path that reaches this folder as it was opened, wherever it has gone
    // since, for a writer that takes a path (a library, a process of the
    // program's own): its descriptor under this process's entry in /proc.
    // Where that can't be had, path().
    std::filesystem::path reachedThrough() const;
    // Where this folder stands now, a rename since it was opened followed,
    // as the system tells it: its present path, while that path still leads
    // to this very folder; nothing when that can't be told (it is gone, or
    // out of this process's reach).
    std::optional<std::filesystem::path> whereNow() const;
    // Whether the entry `name` (one name) of this folder is the folder
    // `folder` holds open, itself: not a link to it, nor another folder put
    // under the name since.
    bool isEntryFor(std::string_view name, const OpenFolder& folder) const;
    // Why the folder can't be listed (a folder another user keeps to
    // himself opens for finding names in but not for listing them): 0 when
    // it can, the open's own error when it didn't open.
    int listingError() const;

    // The folder's entries but "." and "..", by name (in byte order), listed
    // on the first call and kept: afterwards a name that is not among them is
    // known to be missing without asking the file system again. Empty when it
    // can't be listed.
    const std::vector<Entry>& entries() const;
    // The folder's entries as they stand now, listed afresh (the kept
    // listing stays as it was): for a look at what others have made in it
    // since. Empty when it can't be listed.
    std::vector<Entry> entriesNow() const;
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

    // How a file is opened for writing. A file the call makes gets `mode`.
    enum class Write {
        append,        // written at its end; made when missing
        existing,      // read and written anywhere; only a file that is there (ENOENT otherwise)
        createOrOpen,  // read and written anywhere; made when missing
        truncate,      // read and written, emptied first; made when missing
        createNew,     // read and written; made now, nothing may be under the name (EEXIST)
    };
    // Opens the regular file `name` (a relative path: the folders on the way
    // are resolved as for `open`, the last component is never followed)
    // beneath the folder for writing. Refused, with the reason, when
    // anything else is under the name: ELOOP for a link ("it is a link"),
    // EISDIR for a folder, EINVAL for a named pipe, device or socket, EXDEV
    // when a folder on the way leads out; each is logged once per path.
    // ENOENT (not logged) when a folder on the way is missing, or for
    // `existing` when the file is; EEXIST (not logged) for `createNew`
    // when the name is taken; the call's own error number otherwise.
    OpenFile openForWriting(std::string_view name, Write how, mode_t mode = privateFileMode) const;

    // Puts `bytes` in the place of the file `name` whole: a temporary file
    // beside it (created exclusively, with its final mode), written,
    // flushed, renamed over it, and the folder flushed. Anything but a
    // regular file under the name is refused and logged as above; a file
    // that is replaced keeps its mode unless `options` say otherwise (their
    // `createParents` does not apply: the folder is there). Throws
    // FileError ("couldn't replace <path>: <reason>"); on failure the file
    // under the name is untouched and no temporary file is left.
    void writeAtomically(std::string_view name, std::string_view bytes, const AtomicWriteOptions& options = {}) const;

    // Puts the finished file `from` in the place of `to`, both in the same
    // folder beneath this one: `from` is flushed, renamed over `to`, and the
    // folder flushed. Both must be regular files (`to` may be missing).
    // Throws FileError; a failure to flush the folder comes after the rename
    // and leaves the new file in place, not known to be on the disk.
    void durableReplace(std::string_view from, std::string_view to) const;

    // Flushes the regular file `name` beneath the folder, then the folder
    // that names it, so both survive a power cut. Throws FileError.
    void makeDurable(std::string_view name) const;

    // Removes the file `name` (a link or pipe under it too, never what a
    // link leads to): 0, or the error number (ENOENT, EISDIR for a folder).
    int remove(std::string_view name) const;

    // Removes the empty folder `name` (never a link under the name, ENOTDIR;
    // ENOTEMPTY when it holds anything): 0, or the error number.
    int removeFolder(std::string_view name) const;

    // Removes the entry `name` (one name, no path) whatever it is: a file, a
    // link or a pipe itself, or a folder with everything in it, each folder
    // reached under its own name only (a link inside is removed, never
    // followed): 0, or the first error number.
    int removeTree(std::string_view name) const;

    // Flushes the folder's entries to the disk: 0, or the error number. A
    // file system that can't flush a folder counts as done.
    int sync() const;

    // Gives the file `name` a second name `to` (a hard link, which never
    // follows a link under `name`), only when nothing is under `to` yet: the
    // way to publish a finished file that no one may have published first.
    // 0, or the error number (EEXIST when `to` is taken).
    int linkAs(std::string_view name, std::string_view to) const;
    // Moves the entry `from` to `to`, both beneath the folder, replacing the
    // entry under `to` whatever it is (a link or a pipe there is replaced
    // itself; nothing is opened or followed), or, with `replace` false, only
    // when nothing is under `to` (EEXIST otherwise): 0, or the error number.
    int rename(std::string_view from, std::string_view to, bool replace = true) const;
    // Makes the folder `name` beneath the folder with `mode` exactly: 0, or
    // the error number (EEXIST when the name is taken).
    int makeFolder(std::string_view name, mode_t mode = privateFolderMode) const;
    // What the entry `name` is (a link's own status, not its target's), or
    // why nothing can be said of it (ENOENT when it is not there).
    FileStatus statusOf(std::string_view name) const;
    // What the entry `name` leads to, a link followed wherever it leads (as
    // a look by path would say, only from this folder): for telling whether
    // something is there, never for opening it.
    FileStatus targetStatusOf(std::string_view name) const;

private:
    enum class Listed { no, yes, failed };
    // Whether the listing (when there is one) rules `name` out, and the entry when it holds it.
    const Entry* listedEntry(std::string_view name, bool& ruledOut) const;

    // Notes that `name` was made or renamed to through this handle, so the
    // listing, taken before, no longer rules it out.
    void noteWritten(std::string_view name) const;

    int fd_ = -1;
    int errorNumber_ = 0;
    std::filesystem::path path_;
    mutable Listed listed_ = Listed::no;
    mutable std::vector<Entry> entries_;
    mutable std::mutex writtenMutex_;
    mutable std::set<std::string, std::less<>> written_;
};

// The regular file `name` beneath the folder `dir`, open or refused.
OpenFile openBeneath(const std::filesystem::path& dir, std::string_view name, size_t limit = jsonSizeLimit);
// The regular file `name` beneath the folder `dir`, read whole.
FileRead readBeneath(const std::filesystem::path& dir, std::string_view name, size_t limit = jsonSizeLimit);
// As readBeneath: the bytes, or nothing when the file is missing or odd.
std::optional<std::string> readFileBeneath(const std::filesystem::path& dir, std::string_view name,
                                           size_t limit = jsonSizeLimit);

// Puts `bytes` in the place of the file `name` beneath the folder `dir`
// whole, as OpenFolder::writeAtomically does. Throws FileError.
void writeAtomicallyBeneath(const std::filesystem::path& dir, std::string_view name, std::string_view bytes,
                            const AtomicWriteOptions& options = {});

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
