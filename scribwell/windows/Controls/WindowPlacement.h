#pragma once
// Where the program's windows go on the desktop. A window is put only where
// the user can reach all of it: a frame remembered from a larger screen or
// from a screen that is gone, a window placed beside the tray, a window that
// grows to fit its content, each ends wholly within the usable area (the
// screen less the desktop's panels) of the screen under it, else of the
// primary screen.
//
// Frames here are a window's outer frame, its decorations included; the
// window manager says how large those are only once it has framed the
// window, so a window placed before it is first shown is fitted again then.
#include <QRect>
#include <QSize>
#include <vector>

class QSettings;
class QWidget;

namespace scribwell {

class WindowPlacement {
public:
    struct Screen {
        QRect geometry;   // the whole screen
        QRect available;  // less the desktop's panels
    };

    // `frame` moved, and cut down where it is larger than the area (never
    // below `smallest`), so that it lies within the usable area of the
    // screen it covers most; one that covers no screen goes to the primary
    // screen, the first of `screens`. Without screens it stays as it is.
    static QRect fit(const QRect& frame, const std::vector<Screen>& screens, const QSize& smallest = QSize());
    // The same within one area. A frame that can't be cut down to fit keeps
    // its top left corner (title, menu) in the area.
    static QRect fitWithin(const QRect& frame, const QRect& area, const QSize& smallest = QSize());

    // The desktop's screens now, the primary first.
    static std::vector<Screen> screens();

    // Puts `window` where it was: `saved` is its content's frame as
    // `QWidget::geometry` gave it, grown to the window's minimum size. A
    // frame never saved (empty, or at the origin as an unset value reads)
    // centres it on the primary screen. Fitted either way, and watched.
    static void restore(QWidget* window, const QRect& saved);
    // Centres `window` on the primary screen's usable area, fitted, and
    // watches it.
    static void centre(QWidget* window);
    // A window whose frame reaches beyond the usable area is moved (and cut
    // down) back into it; one that fits stays where it is. A minimised,
    // maximised or full-screen window is the desktop's to place.
    static void keepOnScreen(QWidget* window);
    // From now on `window` is fitted each time it comes up, once the window
    // manager has framed it.
    static void watch(QWidget* window);

    // Where the windows keep their frames: "windows.ini" in the program's
    // configuration folder.
    static QSettings settings();
};

}  // namespace scribwell
