#pragma once
// A dialog's title as the desktop shows it. The window manager draws it in
// the frame, after it the program's name, and cuts what the frame can't
// hold; a dialog as wide as its title needs shows it whole. Its font is the
// window manager's, which no program can ask for: the measure takes the
// application's font in bold, with room for the frame's buttons and icon.
//
// A title is a few words naming what the dialog is for; a name the user
// chose (a meeting's, a folder's) goes in the dialog's message, which wraps.
#include <QString>

class QWidget;

namespace scribwell {

class DialogTitle {
public:
    // What the frame says: the title, then " — " and the program's name,
    // as the toolkit hands it to the window manager.
    static QString framed(const QString& title);
    // The width of a frame that shows `title` whole.
    static int frameWidth(const QString& title);
    // Makes `dialog` at least that wide, as far as its screen allows, for as
    // long as it lives. Call it once the dialog is built.
    static void fit(QWidget* dialog);
};

}  // namespace scribwell
