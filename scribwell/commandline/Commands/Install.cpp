/*
 * Turns starting at login on or off through the login item. The flags are checked first, then
 * whether this copy can stay where it is, so neither refusal touches the login item.
 */
#include "scribwell/commandline/Commands/Install.h"

#include <cstdio>

#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/core/Installation/LoginItem.h"
#include "scribwell/core/Installation/Runtime.h"

namespace scribwell {

void Install::run(std::ostream& out) const {
    // Equality catches both wrong cases at once: no flag given (false, false) and both given
    // (true, true).
    if (launchAtLogin == uninstall) {
        std::fputs("specify exactly one of --launch-at-login or --uninstall\n", stderr);
        throw ExitStatus(64);
    }
    if (!Runtime::supportsPersistentFeatures())
        throw CleanExit(
            "this copy cannot stay at its current path — install Vesk with its desktop entry (bin/scribwell and "
            "share/applications/scribwell.desktop) on a writable disk and run it from there.");
    if (launchAtLogin) {
        // Registration can succeed and still await the user's approval, so that state gets its own
        // message and is no error.
        if (LoginItem::registerItem() == LoginItem::State::needsApproval)
            out << "! registered — allow Vesk in your desktop's startup applications settings\n";
        else
            out << "✓ Vesk will start at login\n";
        return;
    }
    LoginItem::unregisterItem();
    out << "✓ Vesk will no longer start at login\n";
}

}  // namespace scribwell
