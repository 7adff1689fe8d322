#pragma once
// Writes PNG pictures of windows and views, in the light and the dark look,
// into the build folder's "screenshots/" for a person to look at, and checks
// in each look what that person would look for.
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace screenshots {

// Shows `widget` in each look (after `prepare`, when given, in that look),
// grabs it and saves "<name>-light.png" and "<name>-dark.png". Returns the
// folder, or an empty string when none is configured.
QString saveBothLooks(QWidget* widget, const QString& name, const std::function<void()>& prepare = {});

// What a person would object to in a shown window, one line each: a control
// that reaches outside the widget holding it (so part of it is cut off), a
// label or button whose text does not fit it, and two texts drawn over each
// other. Content that scrolls is held to its scroll area's page, not to the
// view it scrolls in, and only the part of a text its holders show can lie
// over another; a label that shortens its text with "…" by design, or a
// button that shows only its picture, is not a cut text. Custom-drawn views
// are checked as a whole only.
std::vector<std::string> layoutProblems(QWidget* window);

// The labels of a shown window that cut their text with "…" for want of
// room, one line each; a shorter form a label offers is not a cut, and the
// labels in `byDesign` (cut with their whole text as the tip) are left out.
std::vector<std::string> shortenedTexts(QWidget* window, const std::vector<const QWidget*>& byDesign = {});

// saveBothLooks, with `layoutProblems` checked in each look (whether or not
// a folder is configured): every problem fails the running test.
void checkBothLooks(QWidget* widget, const QString& name, const std::function<void()>& prepare = {});

// Lays a group of views on a canvas-coloured page for a picture.
QWidget* sheet(const std::function<void(QWidget* page)>& fill, int width);

}  // namespace screenshots
