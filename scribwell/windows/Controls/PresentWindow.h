#pragma once
// Bringing a window forward when the user asks for it (a tray item, a menu
// item, a key): a minimised window comes back as it was before it was
// minimised (a maximised one stays maximised) instead of being raised while
// it stays minimised; then it shows, in front and active.
class QWidget;

namespace scribwell {

void presentWindow(QWidget* window);

// Brings the application forward: every visible window is raised, and made
// active when it takes focus at all (a floating panel such as the recording
// pill takes none, and asking to activate it only draws a warning from Qt).
// A window whose object name is `except` is left where it is.
void bringWindowsForward(const char* except = nullptr);

}  // namespace scribwell
