#pragma once
// The brand mark, drawn at run time from one SVG template: an outline and
// vertical bars, cropped to a horizontal window of the artwork and scaled to
// any height.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <optional>
#include <vector>

namespace scribwell {

class VeskLogo {
public:
    // The artwork's fixed geometry.
    static constexpr qreal artworkHeight = 24;
    static constexpr qreal barTop = 7;
    static constexpr qreal barWidth = 3;
    static constexpr qreal barHeight = 10;
    // The whole mark and its compact crop (one bar and the outline).
    static constexpr qreal fullWidth = 30;
    static const std::vector<qreal>& fullBars();
    static constexpr qreal compactMinX = 12;
    static constexpr qreal compactWidth = 18;

    // The template for the window [minX, minX + width) with one bar at each
    // x of `bars`, one unit per pixel.
    static QByteArray source(qreal minX, qreal width, const std::vector<qreal>& bars);
    // An SVG document drawn `height` pixels high (times the device pixel
    // ratio), its width keeping the aspect; a null image when the document
    // can't be read or the height is not positive.
    static QImage scaled(const QByteArray& svg, qreal height, qreal devicePixelRatio = 1.0);
    // The compact mark, black on clear, for views to tint.
    static QImage image(qreal height, qreal devicePixelRatio = 1.0);
};

// A microphone outline (24 × 24 artwork), black or in a colour.
class MicGlyph {
public:
    static QByteArray source();
    // `size` × `size`; without a colour the strokes are black, for views to
    // tint; with one, only the strokes take it and the background stays clear.
    static QImage image(qreal size, const std::optional<QColor>& colour = std::nullopt, qreal devicePixelRatio = 1.0);
};

}  // namespace scribwell
