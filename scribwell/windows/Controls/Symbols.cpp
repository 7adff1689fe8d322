/*
 * Holds small one-colour pictures as SVG text and turns them into images. A lookup by name wraps
 * the stored body in a common header, renders it at the wanted pixel size and keeps the result in
 * a cache shared by later calls. The pictures are drawn in black, but only their coverage matters:
 * tinted recolours an image by its alpha, so callers render first and tint after. Table and cache
 * live as long as the program, and a name that is not in the table gives a null image.
 */
#include "scribwell/windows/Controls/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <map>

namespace scribwell {
namespace {
// Each picture is drawn in a 24 × 24 box.
const char* const head =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">";
const char* const stroke = "fill=\"none\" stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";

const std::map<QString, QString>& table() {
    static const std::map<QString, QString> symbols = [] {
        // "STROKE" is a line 1.8 wide; "STROKE2" one 2 wide.
        auto s = [](const char* body) {
            // The longer mark goes first: STROKE is its beginning, and replaced first it would
            // leave a stray 2 behind the attributes. The pasted text spells stroke in small
            // letters, so the second pass, which minds case, finds nothing in it.
            return QString::fromUtf8(body)
                .replace(QLatin1String("STROKE2"), QLatin1String(stroke) + QLatin1String(" stroke-width=\"2\""))
                .replace(QLatin1String("STROKE"), QLatin1String(stroke) + QLatin1String(" stroke-width=\"1.8\""));
        };
        std::map<QString, QString> t;
        // The arc has a radius of 6.5 and starts at y 11.5, so its lowest point is 18, where the
        // stem begins; moving one means moving the other.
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
        // The disc and the cross are one path under the even-odd rule, which makes the cross a
        // hole. A cross drawn on top in another colour would vanish, since tinting paints
        // everything opaque in one colour.
        t[QStringLiteral("xmark.circle.fill")] =
            s("<path fill-rule=\"evenodd\" fill=\"#000\" d=\"M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0z"
              "M8.15 14.37 L9.63 15.85 L12 13.48 L14.37 15.85 L15.85 14.37 L13.48 12 L15.85 9.63 L14.37 8.15 "
              "L12 10.52 L9.63 8.15 L8.15 9.63 L10.52 12z\"/>");
        t[QStringLiteral("checkmark.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                  "<path d=\"M7.8 12.4l2.9 2.9 5.6-6\" STROKE2/>");
        t[QStringLiteral("exclamationmark.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                        "<path d=\"M12 7v6.2\" STROKE2/>"
                                                        "<circle cx=\"12\" cy=\"16.6\" r=\"1.25\" fill=\"#000\"/>");
        // The mark turns into attributes, so more can follow it in the same element. One dash and
        // gap take 5.85 and the circle is about 58.4 round, so ten fit almost exactly and no odd
        // dash shows where the ends meet.
        t[QStringLiteral("circle.dashed")] =
            s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE stroke-dasharray=\"3.1 2.75\"/>");
        t[QStringLiteral("largecircle.fill.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                         "<circle cx=\"12\" cy=\"12\" r=\"5\" fill=\"#000\"/>");
        t[QStringLiteral("circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>");
        t[QStringLiteral("circle.fill")] = s("<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"#000\"/>");
        // The two halves mirror each other about y 12, with the tips at 5.5 and 18.5.
        t[QStringLiteral("chevron.up.chevron.down")] = s("<path d=\"M8 9.5l4-4 4 4M8 14.5l4 4 4-4\" STROKE2/>");
        t[QStringLiteral("arrow.up.right")] = s("<path d=\"M7 17L17 7M9 7h8v8\" STROKE2/>");
        t[QStringLiteral("paperplane.fill")] =
            s("<path d=\"M3.2 11.1L20 3.6a.6.6 0 0 1 .8.8l-7.5 16.8a.6.6 0 0 1-1.1-.1l-1.9-6.4-6.4-1.9a.6.6 0 0 1-.1-1.1z\" "
              "fill=\"#000\"/>");
        // The recordings window: sections, folders, the player and the meeting's actions.
        t[QStringLiteral("house")] = s("<path d=\"M3.8 10.8 12 4l8.2 6.8M6.2 9v10.5h4.3v-5.8h3v5.8h4.3V9\" STROKE/>");
        t[QStringLiteral("mic")] = s("<rect x=\"8.5\" y=\"2.8\" width=\"7\" height=\"11.7\" rx=\"3.5\" STROKE/>"
                                     "<path d=\"M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v3M8.5 21h7\" STROKE/>");
        t[QStringLiteral("bubble.left.and.text.bubble.right")] =
            s("<path d=\"M3.5 5.5a2 2 0 0 1 2-2h8.5a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2H8.5l-3.3 2.7v-2.8a2 2 0 0 1-1.7-2z\" STROKE/>"
              "<path d=\"M18.6 8.3a2 2 0 0 1 1.9 2v5a2 2 0 0 1-1.7 2v2.8l-3.3-2.7h-3.9a2 2 0 0 1-2-2v-.6\" STROKE/>"
              "<path d=\"M7 7h5.5M7 9.3h3.5\" STROKE/>");
        t[QStringLiteral("magnifyingglass")] = s("<circle cx=\"10.5\" cy=\"10.5\" r=\"6.2\" STROKE2/><path d=\"M15.2 15.2l5 5\" STROKE2/>");
        t[QStringLiteral("lightbulb")] =
            s("<path d=\"M9.3 18h5.4M10.3 21h3.4M12 3.3a6 6 0 0 0-3.7 10.7c.7.6 1.1 1.3 1.1 2.1V16h5.2v-.1c0-.8.4-1.5 1.1-2.1A6 6 0 0 0 12 3.3z\" STROKE/>");
        t[QStringLiteral("arrow.triangle.2.circlepath")] =
            s("<path d=\"M18.8 9.6A7.3 7.3 0 0 0 5.9 7.6M5.2 14.4a7.3 7.3 0 0 0 12.9 2\" STROKE/>"
              "<path d=\"M5.4 4v3.9h3.9M18.6 20v-3.9h-3.9\" STROKE/>");
        t[QStringLiteral("arrow.down.circle")] =
            s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/><path d=\"M12 7.3v9M8.4 12.8 12 16.4l3.6-3.6\" STROKE/>");
        t[QStringLiteral("tray")] = s("<path d=\"M3.5 13.5 6.3 5.5h11.4l2.8 8v5.2a1.3 1.3 0 0 1-1.3 1.3H4.8a1.3 1.3 0 0 1-1.3-1.3z\" STROKE/>"
                                      "<path d=\"M3.5 13.5h5a3.5 3.5 0 0 0 7 0h5\" STROKE/>");
        t[QStringLiteral("chevron.right")] = s("<path d=\"M9.5 5.5 16 12l-6.5 6.5\" STROKE2/>");
        t[QStringLiteral("chevron.left")] = s("<path d=\"M14.5 5.5 8 12l6.5 6.5\" STROKE2/>");
        t[QStringLiteral("chevron.down")] = s("<path d=\"M5.5 9 12 15.5 18.5 9\" STROKE2/>");
        t[QStringLiteral("plus")] = s("<path d=\"M12 5v14M5 12h14\" STROKE2/>");
        t[QStringLiteral("ellipsis.circle")] = s("<circle cx=\"12\" cy=\"12\" r=\"9.3\" STROKE/>"
                                                 "<circle cx=\"7.6\" cy=\"12\" r=\"1.35\" fill=\"#000\"/>"
                                                 "<circle cx=\"12\" cy=\"12\" r=\"1.35\" fill=\"#000\"/>"
                                                 "<circle cx=\"16.4\" cy=\"12\" r=\"1.35\" fill=\"#000\"/>");
        t[QStringLiteral("doc.text")] =
            s("<path d=\"M6.5 3h7.3l4.7 4.7v11.8a1.5 1.5 0 0 1-1.5 1.5h-10.5A1.5 1.5 0 0 1 5 19.5v-15A1.5 1.5 0 0 1 6.5 3z\" STROKE/>"
              "<path d=\"M13.5 3.3v4.4h4.7M8.5 12h7M8.5 15h7M8.5 18h4.5\" STROKE/>");
        t[QStringLiteral("trash")] =
            s("<path d=\"M4 6.5h16M9.5 6.5v-2a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v2M6 6.5l1 13.1A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.4l1-13.1M10 10.5v6.5M14 10.5v6.5\" STROKE/>");
        t[QStringLiteral("arrow.clockwise")] = s("<path d=\"M18.6 12.8A6.7 6.7 0 1 1 16.5 7.2\" STROKE/>"
                                                 "<path d=\"M17.3 3.4v4.2h-4.2\" STROKE/>");
        t[QStringLiteral("pencil")] = s("<path d=\"M15.6 4.4l4 4L9 19l-5 1 1-5z\" STROKE/><path d=\"M13.4 6.6l4 4\" STROKE/>");
        // The tray is the same path as in square.and.arrow.down, so a change to it belongs in
        // both.
        t[QStringLiteral("square.and.arrow.up")] =
            s("<path d=\"M8 9.5H6.5a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2v-7a2 2 0 0 0-2-2H16\" STROKE/>"
              "<path d=\"M12 14.5V3.2M8.4 6.8 12 3.2l3.6 3.6\" STROKE/>");
        t[QStringLiteral("character.cursor.ibeam")] =
            s("<path d=\"M3.3 18.5 7.8 6l4.5 12.5M5 14h5.6\" STROKE/><path d=\"M17.5 5v14M15.4 4.5h4.2M15.4 19.5h4.2\" STROKE/>");
        // Dictation: copy, corrections, the history rows and the bar.
        t[QStringLiteral("doc.on.doc")] =
            s("<rect x=\"8.5\" y=\"8.5\" width=\"11.5\" height=\"12.5\" rx=\"2\" STROKE/>"
              "<path d=\"M15.5 5.5V5a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h.5\" STROKE/>");
        t[QStringLiteral("checkmark")] = s("<path d=\"M5 12.5l4.5 4.5L19 7.5\" STROKE2/>");
        t[QStringLiteral("xmark")] = s("<path d=\"M6.5 6.5l11 11M17.5 6.5l-11 11\" STROKE2/>");
        t[QStringLiteral("character.book.closed")] =
            s("<path d=\"M6 3.5h11.5a1 1 0 0 1 1 1V18H6.8A1.8 1.8 0 0 0 5 19.8V5.5a2 2 0 0 1 1-2z\" STROKE/>"
              "<path d=\"M5 19.8A1.8 1.8 0 0 0 6.8 21.5h11.7V18M9.2 13.5l2.6-6.8 2.6 6.8M10.1 11.3h3.4\" STROKE/>");
        t[QStringLiteral("arrow.uturn.backward")] =
            s("<path d=\"M9 14.5 4.5 10 9 5.5\" STROKE/><path d=\"M4.5 10h10a5 5 0 0 1 0 10h-3\" STROKE/>");
        t[QStringLiteral("clock.arrow.circlepath")] =
            s("<path d=\"M4.3 12a8 8 0 1 0 2.3-5.6\" STROKE/><path d=\"M6.4 2.8v3.8h3.8M12 8v4.3l2.9 1.8\" STROKE/>");
        {
            // A circle arrow with "15" in it; forward is the mirror image of back.
            const char* digits = "<path d=\"M8.8 10.3l1.4-1.1v6.4M15.4 9.2h-2.7l-.3 2.7c.4-.3.9-.4 1.4-.4a2 2 0 0 1 0 4c-.8 0-1.4-.3-1.8-.8\" "
                                 "fill=\"none\" stroke=\"#000\" stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
            const char* arrow = "<path d=\"M12.6 3.8a8.2 8.2 0 1 1-8.6 8.2\" STROKE/><path d=\"M8.7 3.8 12.7 1.3v5z\" fill=\"#000\"/>";
            // The arrow goes through s for its mark, while the digits carry their own thinner line
            // of 1.5 and are added as they stand.
            t[QStringLiteral("gobackward.15")] = s(arrow) + QString::fromUtf8(digits);
            // The matrix sends x to 24 minus x, so the arrow's tip at 8.7 lands at 15.3. The
            // digits stay outside the group, or the 15 would be mirrored as well.
            t[QStringLiteral("goforward.15")] = QStringLiteral("<g transform=\"matrix(-1 0 0 1 24 0)\">") + s(arrow) +
                                                QStringLiteral("</g>") + QString::fromUtf8(digits);
        }
        return t;
    }();
    return symbols;
}

// Cached pictures are told apart by pixel count, not by side and ratio: 16 at a ratio of 2 and 32
// at a ratio of 1 both ask for 32 pixels and share one entry.
struct Key {
    QString name;
    int pixels;
    bool operator==(const Key& o) const { return name == o.name && pixels == o.pixels; }
};
// Found by QHash through Key's namespace. It mixes the same two fields that equality compares, so
// equal keys hash alike.
size_t qHash(const Key& k, size_t seed = 0) { return ::qHash(k.name, seed) ^ static_cast<size_t>(k.pixels); }
}  // namespace

QImage Symbols::image(const QString& name, qreal side, qreal devicePixelRatio) {
    auto it = table().find(name);
    if (it == table().end() || side <= 0) return {};
    // Rounded to whole pixels and kept from falling under one: 16 at 1.25 gives 20, while 0.3 at 1
    // rounds to 0 and is raised to 1.
    int pixels = qMax(1, qRound(side * devicePixelRatio));
    static QHash<Key, QImage> cache;
    Key key{name, pixels};
    auto cached = cache.constFind(key);
    QImage result;
    if (cached != cache.constEnd()) {
        result = *cached;
    } else {
        QSvgRenderer renderer(QByteArray(head) + it->second.toUtf8() + QByteArray("</svg>"));
        // A body that does not parse gives a null image and is not cached, so the next call tries
        // again.
        if (!renderer.isValid()) return {};
        result = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage starts with undefined pixels, and the drawing does not cover them all.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        painter.end();
        cache.insert(key, result);
    }
    // Set on this call's own copy after caching, as the pixel ratio is not part of the key: the
    // shared entry keeps a ratio of 1 and each caller gets the one asked for.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QStringList Symbols::names() {
    QStringList out;
    // The map is sorted, so the names come out in order.
    for (const auto& [name, svg] : table()) out << name;
    return out;
}

QImage Symbols::tinted(const QImage& image, const QColor& colour) {
    if (image.isNull()) return image;
    QImage plain = image;
    // At a ratio of 2 a picture of 32 pixels would be drawn only 16 wide. The ratio is cleared on
    // a copy, which leaves the caller's image as it was.
    plain.setDevicePixelRatio(1.0);
    QImage out(plain.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), plain);
    // SourceIn keeps the fill only where something is drawn already and scales it by that alpha: a
    // clear pixel stays clear, and a half-covered edge takes an opaque colour at half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    painter.end();
    // Gives the picture its old size in layout units back: 32 pixels at a ratio of 2 count as 16.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace scribwell
