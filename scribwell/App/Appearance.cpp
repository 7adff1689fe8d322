/*
 * Forces a light or dark look by switching the whole application to Qt's Fusion style and then
 * setting a palette. The dark palette is the style's own with selected roles replaced, so roles
 * not named here keep Fusion's colours. Any other value returns before the style or palette is
 * touched.
 */
#include "scribwell/App/Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace scribwell {

bool Appearance::apply(const std::string& appearance) {
    if (appearance != "light" && appearance != "dark") return false;  // follow the desktop
    auto* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style) return false;
    // The application takes ownership of the style here, so it must not be deleted; the pointer
    // stays usable for the palette below.
    QApplication::setStyle(style);
    QPalette palette = style->standardPalette();
    if (appearance == "dark") {
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Base, QColor(30, 30, 32));
        palette.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Button, QColor(55, 55, 58));
        palette.setColor(QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
        palette.setColor(QPalette::ToolTipText, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    }
    QApplication::setPalette(palette);
    return true;
}

}  // namespace scribwell
