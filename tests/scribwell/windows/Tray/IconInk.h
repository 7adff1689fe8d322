#pragma once
// How light the tray icon is drawn, for the tests that check it suits the
// panel: the mean lightness (0-255) of its drawn pixels, -1 when none is.
#include <QColor>
#include <QIcon>
#include <QImage>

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

}  // namespace traytest
