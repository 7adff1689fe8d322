#pragma once
// A file system of a few megabytes (tmpfs) mounted on a fresh folder, for
// tests of what happens when the disk fills up. Mounting needs root, or a
// private user and mount namespace (run the tests under `unshare -rm`);
// where it is not permitted, `mounted()` is false and `reason()` says why,
// for the test to skip with.
//
// A size limit on files (RLIMIT_FSIZE) is no stand-in: it never reaches the
// pages of a mapped file, and a full disk does.
#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }

    // Takes all the room that is left with one file; what was written there.
    size_t fill();
    // Gives the room taken by `fill` back.
    void release();

private:
    TempDir temp_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace testsupport
