#pragma once
// How light the tray icon is drawn, for the tests that check it suits the
// panel: the mean lightness (0-255) of its drawn pixels, -1 when none is.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <cstdlib>

namespace traytest {

inline int inkLightness(const QIcon& icon) {
    const QImage image = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    long sum = 0, count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor colour = image.pixelColor(x, y); colour.alpha() > 200) {
                sum += colour.lightness();
                ++count;
            }
    return count ? static_cast<int>(sum / count) : -1;
}

// How many pixels of the icon, drawn `side` pixels square (as a panel
// shows it) on a panel of colour `panel`, stand out from the panel: their
// lightness differs from its by more than 96 (of 255).
inline int standsOut(const QIcon& icon, const QColor& panel, int side = 22) {
    QImage shown(side, side, QImage::Format_ARGB32);
    shown.fill(panel);
    {
        QPainter painter(&shown);
        icon.paint(&painter, shown.rect());
    }
    int count = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (std::abs(shown.pixelColor(x, y).lightness() - panel.lightness()) > 96) ++count;
    return count;
}

}  // namespace traytest
