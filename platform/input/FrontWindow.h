#pragma once
// The application whose window has the focus on the X display: the class
// name of the active window (the window manager's _NET_ACTIVE_WINDOW, else
// the input focus). Nothing without a display or a focused window.
#include <optional>
#include <string>

namespace platform::FrontWindow {

std::optional<std::string> applicationName();

}  // namespace platform::FrontWindow
