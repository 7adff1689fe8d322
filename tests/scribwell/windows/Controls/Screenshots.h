#pragma once
// Writes PNG pictures of windows and views, in the light and the dark look,
// into the build folder's "screenshots/" for a person to look at.
#include <QString>
#include <functional>

class QWidget;

namespace screenshots {

// Shows `widget` in each look (after `prepare`, when given, in that look),
// grabs it and saves "<name>-light.png" and "<name>-dark.png". Returns the
// folder, or an empty string when none is configured.
QString saveBothLooks(QWidget* widget, const QString& name, const std::function<void()>& prepare = {});

// Lays a group of views on a canvas-coloured page for a picture.
QWidget* sheet(const std::function<void(QWidget* page)>& fill, int width);

}  // namespace screenshots
