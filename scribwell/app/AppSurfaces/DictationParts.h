#pragma once
// Installs desktop dictation (the key, the bar, the HUD and paste) into the
// pieces the application controller is built from.
#include "scribwell/windows/DictationViews/DesktopDictation.h"

namespace scribwell {

struct AppParts;

// Makes the application controller build a DesktopDictation.
void installDictation(AppParts& parts, DesktopDictation::MakeRecognizer makeRecognizer);

}  // namespace scribwell
