#pragma once
// Where the running executable lives and what follows from that.
//
// An installed copy is a prefix holding "bin/scribwell" and its desktop
// entry "share/applications/scribwell.desktop" (what `cmake --install`
// lays out): it is this program's application bundle. A bare executable in
// a build folder has none, and then offers neither the login item nor the
// command-line link.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct AppBundle {
    std::filesystem::path folder;        // the installation prefix
    std::filesystem::path executable;    // folder/bin/scribwell
    std::filesystem::path desktopEntry;  // folder/share/applications/scribwell.desktop
};

class Runtime {
public:
    // Set in the environment of a copy started by a hand-off.
    static constexpr const char* handOffMarker = "SCRIBWELL_OPENED_BY_SCRIBWELL";
    // Set by launchers that start a program as an application.
    static constexpr const char* launchServiceVariable = "XPC_SERVICE_NAME";
    static constexpr const char* desktopLaunchVariable = "GIO_LAUNCHED_DESKTOP_FILE";

    // The running executable, symbolic links resolved.
    static std::filesystem::path executableURL();
    // The installation this executable belongs to, or none.
    static std::optional<AppBundle> appBundle();
    // The installation of a given executable (its links resolved), or none.
    static std::optional<AppBundle> bundleOf(const std::filesystem::path& executable);
    // True with an installation on a writable volume or in a system prefix
    // (see ApplicationRelocation::isSystemPrefix).
    static bool supportsPersistentFeatures();

    // Whether a copy started from a terminal should start its installed copy
    // instead: never on Linux, where no permission belongs to the installation.
    static bool shouldHandOffToBundle(const std::optional<AppBundle>& bundle,
                                      const std::map<std::string, std::string>& environment);
    // Starts the installed copy with these arguments and the hand-off marker,
    // detached from this process; true when it started.
    static bool handOffToBundle(const AppBundle& bundle, const std::vector<std::string>& arguments);
};

}  // namespace scribwell
