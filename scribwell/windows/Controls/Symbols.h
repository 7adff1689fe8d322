#pragma once
// The bundled symbol set: small monochrome pictures by name ("mic.fill",
// "stop.fill", "folder", ...). Each is drawn black on a clear background in
// a square; views tint it (VeskButton::tinted).
#include <QImage>
#include <QString>
#include <QStringList>

namespace scribwell {

class Symbols {
public:
    // The symbol `name` in a square of `side` pixels (times the device pixel
    // ratio); a null image for an unknown name.
    static QImage image(const QString& name, qreal side, qreal devicePixelRatio = 1.0);
    // The square a symbol of a text point size takes, so it sits beside a
    // title of that size.
    static qreal sideForPointSize(qreal pointSize) { return qRound(pointSize * 1.3); }
    static QStringList names();
    // Black drawn in a colour, keeping the picture's transparency.
    static QImage tinted(const QImage& image, const QColor& colour);
};

}  // namespace scribwell
