#pragma once
// Bringing a window forward when the user asks for it (a tray item, a menu
// item, a key): a minimised window comes back as it was before it was
// minimised (a maximised one stays maximised) instead of being raised while
// it stays minimised; then it shows, in front and active.
class QWidget;

namespace scribwell {

void presentWindow(QWidget* window);

}  // namespace scribwell
