#pragma once
// Installs the tray menu, feedback, the about window and updates into the
// pieces the application controller is built from.
namespace scribwell {

struct AppParts;

void installTray(AppParts& parts);

}  // namespace scribwell
