/*
 * Builds a small tag: one tinted text label inside a surface that its layout sizes to fit.
 */
#include "scribwell/windows/Controls/PlanTag.h"

#include <QHBoxLayout>
#include <QLabel>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/VeskSurface.h"

namespace scribwell {

// With no parent the caller must take over the returned surface; its label and layout are its
// children and go with it. The plan is not read.
QWidget* planTag(const AppPlan&, QWidget* parent) {
    auto* surface = new VeskSurface(Tone(Brand::fill), 6, std::nullopt, parent);
    surface->setObjectName(QStringLiteral("plan.tag"));
    surface->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* label = new QLabel(localisedQString("Beta", "Бета"), surface);
    label->setFont(Fonts::system(11, QFont::Medium));
    BrandAppearance::tintText(label, Tone(Brand::sub));
    auto* layout = new QHBoxLayout(surface);
    layout->setContentsMargins(7, 2, 7, 2);
    layout->addWidget(label);
    return surface;
}

}  // namespace scribwell
