#pragma once
// The application's main menu: the application, File, Edit and Window
// submenus. On the Linux desktop it is the tray icon's menu.
#include <optional>

class QMenu;

namespace scribwell {

class AppDelegate;

class MainMenu {
public:
    // Builds the menu with `target` receiving its own commands; sets the
    // target's `setupItem` ("Setup…"), hidden when setup was completed
    // (`setupCompletedVersion` above 0). Titles use the interface language of
    // the moment.
    static QMenu* build(AppDelegate* target, std::optional<long long> setupCompletedVersion);
};

}  // namespace scribwell
