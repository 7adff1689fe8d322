#pragma once
// What the windows say when the desktop opened nothing for them: a folder or
// a file with no file manager or application to show it, an address with no
// browser. The words name the place, so that the user can go there by hand.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/desktop/DesktopOpener.h"

namespace scribwell::DesktopOpening {

// A folder (or a file) shown in the file manager, a file opened with its
// application, a web address opened in the browser.
enum class What { folder, file, address };

// "Couldn't show /home/ann/Recordings: no file manager is set up to open
// it (xdg-open found none).", in the interface language.
std::string failed(const std::string& place, What what, const platform::DesktopOpener::Failure& failure);

// The opener's failure callback that hands those words to `tell`.
platform::DesktopOpener::Failed telling(const std::string& place, What what, std::function<void(const std::string&)> tell);

}  // namespace scribwell::DesktopOpening
