/*
 * Finds a home's data folder, reading XDG_DATA_HOME through that home, so one with its own
 * variables ignores the process environment.
 */
#include "scribwell/core/Config/DataFolder.h"

#include "scribwell/core/Config/Home.h"

namespace scribwell {

std::filesystem::path dataFolder(const Home& home) {
    if (auto xdg = home.environmentValue("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return *xdg;
    return home.url / ".local" / "share";
}

}  // namespace scribwell
