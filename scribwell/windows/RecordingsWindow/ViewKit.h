#pragma once
// Small builders the recordings window's views share: labels in the brand's
// colours, symbol images, stacks.
#include <QFont>
#include <QString>

#include "scribwell/windows/Controls/Brand.h"

class QLabel;
class QBoxLayout;
class QWidget;

namespace scribwell {

class TruncatingLabel;

namespace view_kit {

// A label in the system font of `size` and `weight`, coloured `colour`.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, const BrandColour& colour);
// The same, cut with "…" when it is short of room; it gives way first.
TruncatingLabel* cutLabel(const QString& text, qreal size, QFont::Weight weight, const BrandColour& colour);
// A symbol of the bundled set, `side` pixels, tinted `colour` (and again
// when the look changes); an empty picture for an unknown name.
QLabel* symbol(const QString& name, int side, const BrandColour& colour);
// A widget holding `layout` with no margins.
QWidget* holder(QBoxLayout* layout);

}  // namespace view_kit
}  // namespace scribwell
