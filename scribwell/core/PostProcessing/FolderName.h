#pragma once
#include <filesystem>
#include <string>

namespace scribwell {

// A session folder's own name, also when its path ends in a separator.
inline std::string folderName(const std::filesystem::path& dir) {
    auto name = dir.filename();
    return (name.empty() ? dir.parent_path().filename() : name).string();
}

}  // namespace scribwell
