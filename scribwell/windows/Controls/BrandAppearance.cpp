/*
 * Decides whether the program draws light or dark and carries that to its widgets. A new setting
 * or desktop scheme goes through update, which resolves the look, installs a matching application
 * palette and, when needed, recolours the widgets and emits changed. Text tints are remembered per
 * widget in tints_ so they can be resolved again, while LayerTinted views recompute their own
 * colours. A forced look is kept as a dynamic property on a widget and found by walking up the
 * parents.
 */
#include "scribwell/windows/Controls/BrandAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "platform/desktop/DesktopColourScheme.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace app_appearance {
std::optional<AppAppearance> fromRawValue(std::string_view raw) {
    if (raw == "system") return AppAppearance::system;
    if (raw == "light") return AppAppearance::light;
    if (raw == "dark") return AppAppearance::dark;
    return std::nullopt;
}

std::string rawValue(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
    case AppAppearance::system: break;
    }
    return "system";
}

std::string title(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::light: return localised("Light", "Светлая");
    case AppAppearance::dark: return localised("Dark", "Тёмная");
    case AppAppearance::system: break;
    }
    return localised("As on this computer", "Как в системе");
}

const std::array<AppAppearance, 3>& allCases() {
    static const std::array<AppAppearance, 3> cases{AppAppearance::system, AppAppearance::light, AppAppearance::dark};
    return cases;
}
}  // namespace app_appearance

namespace {
const char* const forcedLookProperty = "vesk.look";
}

void LayerTinted::retint() {
    applyLayerColours();
    if (auto* widget = dynamic_cast<QWidget*>(this)) widget->update();
}

BrandAppearance& BrandAppearance::shared() {
    // The first call should come once the application object exists: the constructor reads the
    // desktop's palette then, and without it the fallback stays light.
    static BrandAppearance* instance = new BrandAppearance;
    return *instance;
}

BrandAppearance::BrandAppearance() {
    // The desktop's own palette, before ours replaces it.
    if (qApp) {
        QColor window = QGuiApplication::palette().color(QPalette::Window);
        // Lightness runs from 0 to 255, so a window colour of 0x1e1e1e (30) counts as dark and
        // 0xf5f5f5 (245) as light.
        paletteDark_ = window.lightness() < 128;
    }
    look_ = resolve();
}

Look BrandAppearance::resolve() const {
    if (choice_ == AppAppearance::light) return Look::light;
    if (choice_ == AppAppearance::dark) return Look::dark;
    return desktopLook();
}

Look BrandAppearance::desktopLook() const {
    // An empty desktop_, or a scheme that is neither of these two, leaves the answer to the
    // palette read at the start.
    if (desktop_ == platform::ColourScheme::dark) return Look::dark;
    if (desktop_ == platform::ColourScheme::light) return Look::light;
    return paletteDark_ ? Look::dark : Look::light;
}

void BrandAppearance::apply(const std::string& configured) {
    choice_ = app_appearance::fromRawValue(configured).value_or(AppAppearance::system);
    update();
}

void BrandAppearance::followDesktop() {
    if (!watcher_) {
        watcher_ = new platform::DesktopColourScheme(this);
        connect(watcher_, &platform::DesktopColourScheme::changed, this,
                [this](platform::ColourScheme scheme) { setDesktopScheme(scheme); });
    }
    // The portal's answer comes when it comes; until then the desktop's own
    // palette decides.
    watcher_->ask();
}

void BrandAppearance::setDesktopScheme(std::optional<platform::ColourScheme> scheme) {
    // Compared on desktopLook rather than look_: with the setting at light and the palette
    // installed, a desktop turning dark leaves changed silent, yet desktopChanged still goes out.
    const Look before = desktopLook();
    desktop_ = scheme;
    update();
    if (desktopLook() != before) Q_EMIT desktopChanged();
}

void BrandAppearance::update() {
    Look before = look_;
    look_ = resolve();
    // Read before installPalette sets the flag. The constructor has already resolved look_, so the
    // first update may find no difference, but widgets made earlier still need recolouring.
    bool first = !paletteInstalled_;
    installPalette();
    if (before != look_ || first) {
        retintAll();
        Q_EMIT changed();
    }
}

void BrandAppearance::installPalette() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    if (!paletteInstalled_) {
        // Our palette drives the standard widgets too (scroll bars, menus,
        // text views); Fusion is the style that honours it everywhere.
        if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
        paletteInstalled_ = true;
    }
    auto c = [this](const BrandColour& colour) { return colour.resolve(look_); };
    QPalette p;
    p.setColor(QPalette::Window, c(Brand::surface));
    p.setColor(QPalette::WindowText, c(Brand::ink));
    p.setColor(QPalette::Base, c(Brand::surface));
    p.setColor(QPalette::AlternateBase, c(Brand::well));
    p.setColor(QPalette::Text, c(Brand::ink));
    p.setColor(QPalette::Button, c(Brand::fill));
    p.setColor(QPalette::ButtonText, c(Brand::ink));
    p.setColor(QPalette::BrightText, c(Brand::onPrimary));
    p.setColor(QPalette::ToolTipBase, c(Brand::surface));
    p.setColor(QPalette::ToolTipText, c(Brand::ink));
    p.setColor(QPalette::PlaceholderText, c(Brand::faint));
    p.setColor(QPalette::Highlight, c(Brand::accentFill));
    p.setColor(QPalette::HighlightedText, c(Brand::onPrimary));
    p.setColor(QPalette::Link, c(Brand::accent));
    p.setColor(QPalette::Light, c(Brand::surface));
    p.setColor(QPalette::Midlight, c(Brand::fill));
    p.setColor(QPalette::Mid, c(Brand::line));
    p.setColor(QPalette::Dark, c(Brand::trackOff));
    p.setColor(QPalette::Shadow, c(Brand::trackOff));
    // setColor without a group fills the Active, Inactive and Disabled groups alike, so the
    // disabled shades have to come after the roles above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(Brand::faint));
    QApplication::setPalette(p);
}

Look BrandAppearance::lookOf(const QWidget* widget) {
    // The nearest forced look wins, and the walk passes from a dialog to its parent window as
    // well. A null widget skips the loop and gets the application's look.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant forced = w->property(forcedLookProperty);
        if (forced.isValid()) return forced.toInt() == static_cast<int>(Look::dark) ? Look::dark : Look::light;
    }
    return shared().current();
}

void BrandAppearance::forceLook(QWidget* widget, std::optional<Look> look) {
    // An invalid QVariant removes the dynamic property, so passing no look hands the widget back
    // to its ancestors or the application. This comes before the loop because the tints below are
    // resolved through lookOf.
    widget->setProperty(forcedLookProperty, look ? QVariant(static_cast<int>(*look)) : QVariant());
    for (auto* child : widget->findChildren<QWidget*>()) {
        auto it = shared().tints_.constFind(child);
        if (it != shared().tints_.constEnd()) applyTint(child, *it);
        if (auto* tinted = dynamic_cast<LayerTinted*>(child)) tinted->applyLayerColours();
    }
    widget->update();
}

void BrandAppearance::applyTint(QWidget* widget, const Tone& tone) {
    QColor colour = tone.on(widget);
    QPalette p = widget->palette();
    // The Disabled group is left out, so a tinted widget keeps the palette's faint text while
    // disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, colour);
        p.setColor(group, QPalette::Text, colour);
        p.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(p);
}

void BrandAppearance::tintText(QWidget* widget, const Tone& tone) {
    auto& self = shared();
    // One connection per widget, however often it is tinted. Removing the entry on destruction
    // keeps a later widget at the same address from inheriting the tint.
    if (!self.tints_.contains(widget))
        QObject::connect(widget, &QObject::destroyed, &self, [widget] { shared().tints_.remove(widget); });
    self.tints_.insert(widget, tone);
    applyTint(widget, tone);
}

void BrandAppearance::retintAll() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto it = tints_.constFind(widget);
        if (it != tints_.constEnd()) applyTint(widget, *it);
        if (auto* tinted = dynamic_cast<LayerTinted*>(widget)) tinted->applyLayerColours();
        widget->update();
    }
}

}  // namespace scribwell
