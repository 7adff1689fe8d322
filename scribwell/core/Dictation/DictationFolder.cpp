/*
 * Builds the dictation folder's path from the current home on each call; an XDG_DATA_HOME that is
 * unset, empty or relative leaves ".local/share" in use.
 */
#include "scribwell/core/Dictation/DictationFolder.h"

#include "scribwell/core/Config/Home.h"

namespace scribwell::DictationFolder {

std::filesystem::path path() {
    const Home home = Home::current();
    std::filesystem::path data = home.url / ".local" / "share";
    if (auto xdg = home.environmentValue("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        data = *xdg;
    return data / "Vesk ScribWell" / "dictation";
}

}  // namespace scribwell::DictationFolder
