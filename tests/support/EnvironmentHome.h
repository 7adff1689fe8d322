#pragma once
// A fresh folder that the environment lookup names as the user's home
// (HOME) for one test, with more variables beside it: some pointing at
// folders below the home, some given as they are. For code that finds the
// user's folders through the environment (the speech package, the platform);
// the application's own tests bind a whole home with TempHome instead.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env/Environment.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class EnvironmentHome {
public:
    // `below`: variables set to a path below the home, as
    // {"XDG_DATA_HOME", "data"}; `values`: variables set as they are.
    explicit EnvironmentHome(const std::map<std::string, std::string>& below = {},
                             platform::Environment::Map values = {}) {
        values["HOME"] = dir_.path().string();
        for (const auto& [name, relative] : below) values[name] = (dir_.path() / relative).string();
        scope_.emplace(std::move(values));
    }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    std::filesystem::path write(std::string_view relative, std::string_view contents) const {
        return dir_.write(relative, contents);
    }

private:
    TempDir dir_;
    std::optional<platform::Environment::Scope> scope_;
};

}  // namespace testsupport
