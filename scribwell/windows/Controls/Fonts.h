#pragma once
// The system font at the sizes the views are designed for. Sizes are in
// device-independent pixels, the unit of every geometry in these views.
#include <QFont>

namespace scribwell {

struct Fonts {
    static QFont system(qreal size, QFont::Weight weight = QFont::Normal);
    // Digits of equal width, for clocks and percentages.
    static QFont monospacedDigits(qreal size, QFont::Weight weight = QFont::Normal);
};

}  // namespace scribwell
