#pragma once
// The application's main menu: the application, File, Edit and Window
// submenus. The desktop has no menu bar to show it in; its keys (Settings,
// Quit, Import, the edit keys, Close and Minimise) work in every window of
// the program instead, where they win over a tray key on the same key.
#include <optional>

class QMenu;

namespace scribwell {

class AppDelegate;

class MainMenu {
public:
    // Builds the menu with `target` receiving its own commands; sets the
    // target's `setupItem` ("Setup…"), hidden when setup was completed
    // (`setupCompletedVersion` above 0). Titles use the interface language of
    // the moment. The keys work in the windows for as long as the menu lives.
    static QMenu* build(AppDelegate* target, std::optional<long long> setupCompletedVersion);
};

}  // namespace scribwell
