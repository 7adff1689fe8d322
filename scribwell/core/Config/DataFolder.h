#pragma once
// The per-user data folder of a home: $XDG_DATA_HOME when it is an absolute
// path, else ".local/share" in the home.
#include <filesystem>

namespace scribwell {

struct Home;

std::filesystem::path dataFolder(const Home& home);

}  // namespace scribwell
