/*
 * Turns palette entries into drawable colours when they are asked for: the look found for a
 * widget, or the application's, picks one of two packed numbers, and a Tone lays its alpha over
 * the result.
 */
#include "scribwell/windows/Controls/Brand.h"

#include "scribwell/windows/Controls/BrandAppearance.h"

namespace scribwell {

QColor BrandColour::resolve(Look look) const {
    unsigned value = look == Look::dark ? dark : light;
    // For example 0xd92d20 gives red 217, green 45 and blue 32.
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QColor BrandColour::on(const QWidget* widget) const { return resolve(BrandAppearance::lookOf(widget)); }

QColor BrandColour::current() const { return resolve(BrandAppearance::shared().current()); }

const std::array<const BrandColour*, 23>& Brand::all() {
    static const std::array<const BrandColour*, 23> colours{
        &canvas,  &surface, &fill,       &fillHover,  &well,    &trackOff,     &line,          &ink,
        &sub,     &faint,   &logo,       &accent,     &accentFill, &accentSoft, &primary,      &primaryHover,
        &onPrimary, &recording, &recordingFill, &recordingHover, &good, &warning, &warningSoft};
    return colours;
}

QColor Tone::on(const QWidget* widget) const {
    // alpha_ applies to brand colours alone; a fixed colour keeps its own.
    if (!brand_) return fixed_;
    QColor c = brand_->on(widget);
    c.setAlphaF(static_cast<float>(alpha_));
    return c;
}

}  // namespace scribwell
