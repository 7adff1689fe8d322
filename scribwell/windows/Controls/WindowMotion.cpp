/*
 * Makes the reader of the desktop's setting on the first followDesktop and passes its change
 * signal on; later calls only ask that same reader again, so nothing is connected twice.
 */
#include "scribwell/windows/Controls/WindowMotion.h"

#include "platform/desktop/DesktopMotion.h"

namespace scribwell {

WindowMotion& WindowMotion::shared() {
    static auto* motion = new WindowMotion;  // lives as long as the program's windows may ask
    return *motion;
}

void WindowMotion::followDesktop() {
    if (desktop_) {
        desktop_->ask();
        return;
    }
    desktop_ = new platform::DesktopMotion(this);
    connect(desktop_, &platform::DesktopMotion::changed, this, &WindowMotion::changed);
}

bool WindowMotion::reduced() const { return desktop_ && desktop_->reduced(); }

}  // namespace scribwell
