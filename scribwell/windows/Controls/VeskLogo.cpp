/*
 * Builds two small SVG drawings as text and rasterises them into transparent images for a given
 * height and device pixel ratio. The mark is assembled from a fixed outline plus bars and cropped
 * through the SVG view box, while the microphone is a constant document. Both end in the same
 * rendering step, which yields a null image for a document that can't be read. The documents used
 * for the images are built on first use and kept, but each call rasterises again.
 */
#include "scribwell/windows/Controls/VeskLogo.h"

#include <QPainter>
#include <QSvgRenderer>
#include <charconv>
#include <cmath>
#include <string>

namespace scribwell {
namespace {
// std::to_chars ignores the locale, so the decimal sign is a point, as SVG requires; a whole value
// such as 18 comes out as "18".
std::string number(qreal value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// A capsule drawn as a ring: the outer and inner rounded outlines, filled
// even-odd.
const char* const outline =
    "M24 1a6 6 0 0 1 6 6v10a6 6 0 0 1-6 6a6 6 0 0 1-6-6V7a6 6 0 0 1 6-6z"
    "M24 4a3 3 0 0 0-3 3v10a3 3 0 0 0 6 0V7a3 3 0 0 0-3-3z";

QImage render(const QByteArray& svg, qreal width, qreal height, qreal dpr) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    // The pixel size is rounded and held to at least 1, so that a tiny request still gives an
    // image that can be painted: 18 wide at a ratio of 1.5 makes 27 pixels.
    int w = std::max(1, static_cast<int>(std::lround(width * dpr)));
    int h = std::max(1, static_cast<int>(std::lround(height * dpr)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, w, h));
    painter.end();
    // Set only after painting: the drawing above is laid out in device pixels, and an earlier
    // ratio would scale it a second time.
    image.setDevicePixelRatio(dpr);
    return image;
}
}  // namespace

const std::vector<qreal>& VeskLogo::fullBars() {
    static const std::vector<qreal> bars{0, 6, 12};
    return bars;
}

// The view box starts at `minX` and is `width` wide, so artwork outside that window is cut off
// without moving any coordinates.
QByteArray VeskLogo::source(qreal minX, qreal width, const std::vector<qreal>& bars) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
                      number(artworkHeight) + "\" viewBox=\"" + number(minX) + " 0 " + number(width) + " " +
                      number(artworkHeight) + "\">";
    svg += "<path fill=\"#000\" fill-rule=\"evenodd\" d=\"";
    svg += outline;
    svg += "\"/>";
    for (qreal x : bars)
        svg += "<rect fill=\"#000\" x=\"" + number(x) + "\" y=\"" + number(barTop) + "\" width=\"" + number(barWidth) +
               "\" height=\"" + number(barHeight) + "\"/>";
    svg += "</svg>";
    return QByteArray::fromStdString(svg);
}

QImage VeskLogo::scaled(const QByteArray& svg, qreal height, qreal devicePixelRatio) {
    if (height <= 0) return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QSizeF natural = renderer.viewBoxF().size();
    if (natural.height() <= 0) return {};
    // The width follows the view box: an 18 × 24 window at height 16 becomes 12 wide, or 24 × 32
    // pixels at a ratio of 2.
    return render(svg, height * natural.width() / natural.height(), height, devicePixelRatio);
}

QImage VeskLogo::image(qreal height, qreal devicePixelRatio) {
    static const QByteArray compact = source(compactMinX, compactWidth, {compactMinX});
    return scaled(compact, height, devicePixelRatio);
}

QByteArray MicGlyph::source() {
    return QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"#000\" stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
        "<rect x=\"9\" y=\"2.5\" width=\"6\" height=\"11\" rx=\"3\"/>"
        "<path d=\"M5.5 10v1.5a6.5 6.5 0 0 0 13 0V10\"/>"
        "<path d=\"M12 18v3\"/>"
        "<path d=\"M8 21.25h8\"/>"
        "</svg>");
}

QImage MicGlyph::image(qreal size, const std::optional<QColor>& colour, qreal devicePixelRatio) {
    static const QByteArray svg = source();
    QImage image = render(svg, size, size, devicePixelRatio);
    if (image.isNull() || !colour) return image;
    QPainter painter(&image);
    // Source-atop keeps the alpha already in the image, so the colour lands on the strokes alone.
    // The rectangle is in logical units because the image now carries its pixel ratio.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(0, 0, size, size), *colour);
    painter.end();
    return image;
}

}  // namespace scribwell
