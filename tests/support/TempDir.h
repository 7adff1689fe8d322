#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file (creating parent folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

// The whole contents of a file ("" when missing).
std::string readText(const std::filesystem::path& path);

// The permission bits of `path` itself (a link's own, not its target's; 0 when missing).
unsigned modeOf(const std::filesystem::path& path);

// How many entries a folder holds.
size_t entriesIn(const std::filesystem::path& dir);

}  // namespace testsupport
