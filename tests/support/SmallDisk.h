#pragma once
// A file system of a few megabytes mounted on a fresh folder, for tests of
// what happens when the disk fills up or fails: a tmpfs, a btrfs made on a
// small image through a loop device (copy-on-write: every overwrite of a
// block needs a new one, so a full disk shows where a tmpfs or ext4 would
// not), or an ext4 made the same way and mounted with `errors=remount-ro`,
// which the kernel turns read-only at the first error it meets, as a disk
// that fails does. Mounting needs root, or for a tmpfs a private user and
// mount namespace (run the tests under `unshare -rm`); a btrfs or an ext4
// also needs its `mkfs` and a free loop device. Where that is not there,
// `mounted()` is false and `reason()` says why, for the test to skip with.
//
// A size limit on files (RLIMIT_FSIZE) is no stand-in: a full disk fails
// writes of every file, the ones already open included.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class SmallDisk {
public:
    enum class Kind { tmpfs, btrfs, ext4 };

    // A btrfs is made at least 16 MB large, the least it can be; an ext4 at
    // least 4 MB.
    explicit SmallDisk(size_t bytes, Kind kind = Kind::tmpfs);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    Kind kind() const { return kind_; }
    // "tmpfs", "btrfs" or "ext4", for test names and messages.
    const char* kindName() const { return nameOf(kind_); }
    static const char* nameOf(Kind kind) { return kind == Kind::btrfs ? "btrfs" : kind == Kind::ext4 ? "ext4" : "tmpfs"; }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }

    // Takes all the room that is left with one file; what was written there.
    size_t fill();
    // Takes the room for new names as well: empty folders are made until
    // the disk refuses one, and still refuses once what it had on its way
    // to the disk is there (a btrfs keeps room aside for its own records,
    // which a folder may take after its files filled the rest). How many
    // were made.
    size_t fillNames();
    // Gives the room taken by `fill` and `fillNames` back, at once.
    void release();

    // Freezes the file system as an administrator's fsfreeze does: every
    // write to it, and every flush, waits until `thaw`. 0, or why it can't
    // be frozen (EOPNOTSUPP on a tmpfs; ENODEV once the folder no longer
    // holds this disk: what is there then is the machine's own file system,
    // which is never frozen). The disk is thawed when it goes.
    int freeze();
    void thaw();
    bool frozen() const { return frozen_; }
    // Whether the folder still holds this disk (nothing unmounted it).
    bool stillMounted() const;

    // Makes the kernel meet an error in an ext4 as it does when the device
    // fails under it: the file system turns read-only at once, and every
    // write to it, and every file opened for writing, fails with EROFS from
    // then on (reads still work). 0, or why it can't (EOPNOTSUPP on another
    // kind, ENOENT where the kernel offers no way to raise the error).
    int turnReadOnly();
    // What an administrator does then: unmounts the disk, checks it, and
    // mounts it writable again on the same folder. Nothing may hold a file
    // of the disk open. True when it is mounted again; `reason()` says why
    // not otherwise.
    bool checkAndRemount();

private:
    void mountTmpfs(size_t bytes);
    void mountImage(size_t bytes);
    bool mountLoop();
    int openOwnRoot() const;

    Kind kind_;
    TempDir temp_;
    std::filesystem::path path_;
    bool mounted_ = false;
    bool frozen_ = false;
    // The device number of the disk's own file system, taken once mounted.
    dev_t device_ = 0;
    // The image behind a btrfs or an ext4, and the loop device it is
    // mounted through ("loop3").
    std::filesystem::path image_;
    std::string loopName_;
    std::string reason_;
};

}  // namespace testsupport
