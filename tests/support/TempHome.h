#pragma once
// A home of its own for one application test: a fresh folder bound as the
// home of the test's task (and the tasks it starts), so every per-user path
// (configuration, data, models) points into it, with only the variables the
// test gives and no look at the machine for outside tools. For the tests of
// `scribwell/`, which link its configuration.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class TempHome {
public:
    explicit TempHome(scribwell::Home::Environment variables = {})
        : scope_(scribwell::Home{dir_.path(), std::move(variables), false, nullptr}) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    // Writes a file below the home (creating its folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view contents) const {
        return dir_.write(relative, contents);
    }

    // The configuration file of the home in force, written whole or read
    // (an empty object when there is none, a discarded value when it is not
    // JSON).
    static std::filesystem::path writeConfig(std::string_view contents) {
        const std::filesystem::path file = scribwell::Config::path();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
        return file;
    }
    static nlohmann::json config() {
        std::ifstream in(scribwell::Config::path());
        if (!in) return nlohmann::json::object();
        return nlohmann::json::parse(in, nullptr, false);
    }

private:
    TempDir dir_;
    scribwell::Home::Scope scope_;
};

}  // namespace testsupport
