/*
 * Draws small named pictures from SVG text and recolours them. image() looks a name up in the
 * table, wraps the body in the common SVG header and footer, renders it at the needed pixel size
 * and keeps the result in a cache. The pictures are black on transparent; tinted() uses their
 * opacity as a mask for another colour.
 */
#include "scribwell/Controls/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <map>

namespace scribwell {
namespace {
// Each picture is drawn in a 24 × 24 box.
const char* const head =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">";
// SVG fills shapes with black by default, so without fill="none" the open lines would come out as
// solid areas. The width is added in table().
const char* const stroke = "fill=\"none\" stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";

const std::map<QString, QString>& table() {
    static const std::map<QString, QString> symbols = [] {
        // "STROKE" is a line 1.8 wide; "STROKE2" one 2 wide.
        auto s = [](const char* body) {
            // STROKE2 has to be replaced first: replacing STROKE would also hit its first six
            // letters and leave a stray 2 behind. The inserted attributes are lower-case, so the
            // second pass doesn't touch them.
            return QString::fromUtf8(body)
                .replace(QLatin1String("STROKE2"), QLatin1String(stroke) + QLatin1String(" stroke-width=\"2\""))
                .replace(QLatin1String("STROKE"), QLatin1String(stroke) + QLatin1String(" stroke-width=\"1.8\""));
        };
        std::map<QString, QString> t;
        t[QStringLiteral("mic.fill")] = s("<rect x=\"8.5\" y=\"2\" width=\"7\" height=\"12.5\" rx=\"3.5\" fill=\"#000\"/>"
                                          "<path d=\"M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v3M8.5 21h7\" STROKE/>");
        t[QStringLiteral("stop.fill")] = s("<rect x=\"5\" y=\"5\" width=\"14\" height=\"14\" rx=\"3\" fill=\"#000\"/>");
        t[QStringLiteral("pause.fill")] = s("<rect x=\"6\" y=\"4.5\" width=\"4\" height=\"15\" rx=\"1.5\" fill=\"#000\"/>"
                                            "<rect x=\"14\" y=\"4.5\" width=\"4\" height=\"15\" rx=\"1.5\" fill=\"#000\"/>");
        t[QStringLiteral("play.fill")] = s("<path d=\"M7.5 5.2v13.6a1 1 0 0 0 1.5.9l11-6.8a1 1 0 0 0 0-1.8l-11-6.8a1 1 0 0 0-1.5.9z\" "
                                           "fill=\"#000\"/>");
        t[QStringLiteral("flag.fill")] = s("<path d=\"M5.5 3.5v17\" STROKE2/>"
                                           "<path d=\"M6.5 4h11.5l-2.8 4.6 2.8 4.6H6.5z\" fill=\"#000\"/>");
        t[QStringLiteral("square.and.pencil")] =
            s("<path d=\"M11 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V13\" STROKE/>"
              "<path d=\"M17.6 2.9l3.5 3.5-8.7 8.7-4.3.8.8-4.3z\" fill=\"#000\"/>");
        t[QStringLiteral("folder")] = s("<path d=\"M3 7a2 2 0 0 1 2-2h4.2l2.1 2.2H19a2 2 0 0 1 2 2v8.3a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z\" STROKE/>");
        t[QStringLiteral("rectangle.stack")] = s("<rect x=\"3.5\" y=\"9\" width=\"17\" height=\"11.5\" rx=\"2\" STROKE/>"
                                                 "<path d=\"M5.5 5.8h13M7.5 2.8h9\" STROKE/>");
        t[QStringLiteral("square.and.arrow.down")] =
            s("<path d=\"M8 9.5H6.5a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2v-7a2 2 0 0 0-2-2H16\" STROKE/>"
              "<path d=\"M12 2.8v11.4M8.4 10.8l3.6 3.6 3.6-3.6\" STROKE/>");
        // With the even-odd rule the cross inside the disc becomes a hole, so it stays transparent
        // after tinting.
        t[QStringLiteral("xmark.circle.fill")] =
            s("<path fill-rule=\"evenodd\" fill=\"#000\" d=\"M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0z"
              "M8.15 14.37 L9.63 15.85 L12 13.48 L14.37 15.85 L15.85 14.37 L13.48 12 L15.85 9.63 L14.37 8.15 "
              "L12 10.52 L9.63 8.15 L8.15 9.63 L10.52 12z\"/>");
        t[QStringLiteral("checkmark.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                  "<path d=\"M7.8 12.4l2.9 2.9 5.6-6\" STROKE2/>");
        t[QStringLiteral("exclamationmark.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                        "<path d=\"M12 7v6.2\" STROKE2/>"
                                                        "<circle cx=\"12\" cy=\"16.6\" r=\"1.25\" fill=\"#000\"/>");
        // A dash and a gap take 3.1 + 2.75 = 5.85, and the circle is about 58.4 round, so ten
        // dashes fit with almost no seam.
        t[QStringLiteral("circle.dashed")] =
            s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE stroke-dasharray=\"3.1 2.75\"/>");
        t[QStringLiteral("largecircle.fill.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                         "<circle cx=\"12\" cy=\"12\" r=\"5\" fill=\"#000\"/>");
        // The line's outer edge lies at 9.3 + 0.9 = 10.2, close to the radius of 10 in
        // circle.fill, so the two come out nearly equal in size.
        t[QStringLiteral("circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>");
        t[QStringLiteral("circle.fill")] = s("<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"#000\"/>");
        t[QStringLiteral("chevron.up.chevron.down")] = s("<path d=\"M8 9.5l4-4 4 4M8 14.5l4 4 4-4\" STROKE2/>");
        t[QStringLiteral("chevron.down")] = s("<path d=\"M6.5 9.5l5.5 5.5 5.5-5.5\" STROKE2/>");
        t[QStringLiteral("chevron.right")] = s("<path d=\"M9.5 6.5l5.5 5.5-5.5 5.5\" STROKE2/>");
        t[QStringLiteral("arrow.up.right")] = s("<path d=\"M7 17L17 7M9 7h8v8\" STROKE2/>");
        t[QStringLiteral("paperplane.fill")] =
            s("<path d=\"M3.2 11.1L20 3.6a.6.6 0 0 1 .8.8l-7.5 16.8a.6.6 0 0 1-1.1-.1l-1.9-6.4-6.4-1.9a.6.6 0 0 1-.1-1.1z\" "
              "fill=\"#000\"/>");
        return t;
    }();
    return symbols;
}

// Cache key in real pixels, not logical size and ratio: 12 at ratio 2 and 24 at ratio 1 share one
// 24-pixel picture.
struct Key {
    QString name;
    int pixels;
    bool operator==(const Key& o) const { return name == o.name && pixels == o.pixels; }
};
size_t qHash(const Key& k, size_t seed = 0) { return ::qHash(k.name, seed) ^ static_cast<size_t>(k.pixels); }
}  // namespace

// Returns a null image for an unknown name, a side of zero or less, or a body that the SVG
// renderer rejects.
QImage Symbols::image(const QString& name, qreal side, qreal devicePixelRatio) {
    auto it = table().find(name);
    if (it == table().end() || side <= 0) return {};
    // A side of 16 at ratio 1.5 gives 24 pixels; a tiny side that rounds to 0 still gets one.
    int pixels = qMax(1, qRound(side * devicePixelRatio));
    // Entries are never removed, and no lock guards the map, so calls have to stay on one thread.
    static QHash<Key, QImage> cache;
    Key key{name, pixels};
    auto cached = cache.constFind(key);
    QImage result;
    if (cached != cache.constEnd()) {
        result = *cached;
    } else {
        QSvgRenderer renderer(QByteArray(head) + it->second.toUtf8() + QByteArray("</svg>"));
        if (!renderer.isValid()) return {};
        result = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and the SVG paints only part of the square.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        painter.end();
        cache.insert(key, result);
    }
    // Set on the returned image after caching, so the cached entry keeps its own ratio and can
    // serve callers with a different one.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QStringList Symbols::names() {
    QStringList out;
    // The map is ordered by key, so the names come out sorted.
    for (const auto& [name, svg] : table()) out << name;
    return out;
}

QImage Symbols::tinted(const QImage& image, const QColor& colour) {
    if (image.isNull()) return image;
    QImage plain = image;
    // With its ratio left at 2, a 24-pixel image would be drawn only 12 units wide and fill a
    // quarter of `out`. At 1 it is copied pixel for pixel, and the ratio is put back at the end.
    plain.setDevicePixelRatio(1.0);
    QImage out(plain.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), plain);
    // SourceIn keeps the new colour only where the picture is opaque, scaled by its opacity: a
    // half-covered edge pixel becomes the colour at half strength, so smooth edges survive. The
    // picture's own colours are lost.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    painter.end();
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace scribwell
