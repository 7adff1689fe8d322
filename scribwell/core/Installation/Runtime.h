#pragma once
// Where the running executable lives and what follows from that.
//
// An installed copy is a prefix holding "bin/scribwell" and its desktop
// entry "share/applications/scribwell.desktop" (what `cmake --install`
// lays out): it is this program's application bundle. A bare executable in
// a build folder has none, and then offers neither the login item nor the
// command-line link.
#include <filesystem>
#include <optional>
#include <string>

namespace scribwell {

struct AppBundle {
    std::filesystem::path folder;        // the installation prefix
    std::filesystem::path executable;    // folder/bin/scribwell
    std::filesystem::path desktopEntry;  // folder/share/applications/scribwell.desktop
};

class Runtime {
public:
    // The running executable, symbolic links resolved.
    static std::filesystem::path executableURL();
    // The installation this executable belongs to, or none.
    static std::optional<AppBundle> appBundle();
    // The installation of a given executable (its links resolved), or none.
    static std::optional<AppBundle> bundleOf(const std::filesystem::path& executable);
    // True with an installation on a writable volume or in a system prefix
    // (see ApplicationRelocation::isSystemPrefix).
    static bool supportsPersistentFeatures();
};

}  // namespace scribwell
