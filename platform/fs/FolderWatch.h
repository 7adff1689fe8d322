#pragma once
// Tells what happens in a few folders, through inotify: which files were
// closed after writing or moved in (whole, as far as their writer is
// concerned), and that entries came, went or changed. A folder that is not
// there yet is waited for: the nearest folder above it that is there is
// watched until it is made, and again after it is removed or moved away.
//
// Not for use from two threads at once, except `wait` on one thread while
// another reads the changes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

class FolderWatch {
public:
    struct Change {
        enum class Kind {
            // The file `name` in the folder was closed after writing, moved
            // in, or made as a link (a symbolic one, or another name of a
            // file that was there).
            whole,
            // The entry `name` was made, removed or moved out.
            other,
            // The folder is watched from now on (at the start, or since it
            // was made): what is already in it was not told.
            appeared,
            // Changes were lost (too many at once): anything may have
            // happened in the folder.
            lost,
        };
        Kind kind = Kind::other;
        size_t folder = 0;  // index into the folders given
        std::string name;   // `whole` and `other`
        bool operator==(const Change&) const = default;
    };

    explicit FolderWatch(std::vector<std::filesystem::path> folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False while the system can't watch every folder (no inotify, its
    // limits reached): changes may then go untold.
    bool watching() const;

    // The changes since the last call, never waiting; the first call tells
    // each folder that is there as `appeared`.
    std::vector<Change> changes();

    // Waits until there may be changes to read, `stop` is asked, or
    // `timeout` passes (none: no bound).
    void wait(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

private:
    struct Watch {
        std::vector<size_t> folders;  // the folders it is (their own watch)
        bool above = false;           // it stands in for a folder below it not there yet
    };
    // Places the watches the folders need now, drops those they no longer
    // need, and tells each folder watched from now on as `appeared`.
    void resolve(std::vector<Change>& told);
    void readEvents(std::vector<Change>& told, bool& again);

    std::vector<std::filesystem::path> folders_;
    std::vector<int> own_;  // each folder's own watch, -1 while it has none
    std::map<int, Watch> watches_;
    std::vector<Change> pending_;
    int inotify_ = -1;
    int wake_ = -1;
    bool complete_ = false;
};

}  // namespace platform
