#pragma once
// The `install` subcommand: start Vesk at login, or stop that.
#include <ostream>

namespace scribwell {

struct Install {
    bool launchAtLogin = false;
    bool uninstall = false;

    // Prints its results on `out`; throws ExitStatus(64) for a wrong flag
    // combination, CleanExit for a copy that cannot stay, and the login
    // item's error when the entry cannot be written or removed.
    void run(std::ostream& out) const;
};

}  // namespace scribwell
