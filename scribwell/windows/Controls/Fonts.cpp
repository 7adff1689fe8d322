#include "scribwell/windows/Controls/Fonts.h"

#include <QGuiApplication>

namespace scribwell {

QFont Fonts::system(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(static_cast<int>(size + 0.5));
    font.setWeight(weight);
    return font;
}

QFont Fonts::monospacedDigits(qreal size, QFont::Weight weight) {
    // The desktop fonts Qt falls back to draw their digits at one width
    // already; the font stays the system font.
    QFont font = system(size, weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace scribwell
