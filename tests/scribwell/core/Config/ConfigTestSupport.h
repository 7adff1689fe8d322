#pragma once
// What the configuration's tests check beside the files' contents.
#include <sys/stat.h>

#include <filesystem>

namespace configtest {

inline mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace configtest
