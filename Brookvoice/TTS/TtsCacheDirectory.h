#pragma once
// The per-user cache folder of every speech-synthesis engine:
// "$XDG_CACHE_HOME/brookvoice", by default "~/.cache/brookvoice". Engines
// keep their models under its "Models" folder.
#include <filesystem>

namespace brookvoice {

struct TtsCacheDirectory {
    // The folder, created with any missing parents when absent. Throws
    // std::filesystem::filesystem_error when it cannot be created.
    static std::filesystem::path ensure();
};

}  // namespace brookvoice
