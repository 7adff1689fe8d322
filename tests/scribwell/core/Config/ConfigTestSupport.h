#pragma once
// A temporary home bound for one test: every Config path points into it and
// no variable of the process environment is seen.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace configtest {

class TempHome {
public:
    explicit TempHome(scribwell::Home::Environment environment = {})
        : scope_(scribwell::Home{dir_.path(), std::move(environment), false, nullptr}) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path write(std::string_view relative, std::string_view contents) const {
        return dir_.write(relative, contents);
    }
    std::filesystem::path writeConfig(std::string_view contents) const {
        return dir_.write(".config/vesk-scribwell/config.json", contents);
    }

private:
    testsupport::TempDir dir_;
    scribwell::Home::Scope scope_;
};

inline mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace configtest
