#pragma once
// Light or dark: the user's choice (the "appearance" setting), else the
// desktop's colour scheme from the settings portal, else the lightness of
// the desktop's own palette. Every open window switches at once when it
// changes.
#include <QHash>
#include <QObject>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "scribwell/windows/Controls/Brand.h"

class QWidget;

namespace platform {
enum class ColourScheme;
class DesktopColourScheme;
}  // namespace platform

namespace scribwell {

enum class AppAppearance { system, light, dark };

namespace app_appearance {
// Exactly "system", "light" or "dark"; anything else gives nothing.
std::optional<AppAppearance> fromRawValue(std::string_view raw);
std::string rawValue(AppAppearance appearance);
// The choice's name in the settings' theme pop-up, in the interface language.
std::string title(AppAppearance appearance);
const std::array<AppAppearance, 3>& allCases();
}  // namespace app_appearance

// Views that colour something that does not follow the look by itself (a
// border, a background) recompute those colours in `applyLayerColours`.
class LayerTinted {
public:
    virtual ~LayerTinted() = default;
    virtual void applyLayerColours() = 0;
    // Recomputes the colours in the view's current look and redraws.
    void retint();
};

class BrandAppearance : public QObject {
    Q_OBJECT
public:
    static BrandAppearance& shared();

    // The application's look now.
    Look current() const { return look_; }
    AppAppearance choice() const { return choice_; }

    // Takes the value of the "appearance" setting: "light" and "dark" force
    // that look; "system" and every other value follow the desktop.
    void apply(const std::string& configured);

    // Asks the desktop's settings portal for its colour scheme, without
    // waiting (the answer applies when it comes), and follows its changes
    // from now on.
    void followDesktop();
    // What the desktop prefers (none: it has not said; use the palette).
    void setDesktopScheme(std::optional<platform::ColourScheme> scheme);
    // The desktop's own look, whatever the program's setting: its colour
    // scheme, else the lightness of its own palette. What sits on the
    // desktop's panels (the tray icon) is drawn for this look.
    Look desktopLook() const;

    // The look a widget draws in: a look forced on it or an ancestor (the
    // recording pill is always dark), else the application's.
    static Look lookOf(const QWidget* widget);
    static void forceLook(QWidget* widget, std::optional<Look> look);

    // A text colour that follows the look (labels, buttons, text views).
    static void tintText(QWidget* widget, const Tone& tone);

    // Re-colours every widget after a change of look.
    void retintAll();

Q_SIGNALS:
    void changed();
    // The desktop's own look changed (see desktopLook).
    void desktopChanged();

private:
    BrandAppearance();
    Look resolve() const;
    void update();
    void installPalette();
    static void applyTint(QWidget* widget, const Tone& tone);

    AppAppearance choice_ = AppAppearance::system;
    std::optional<platform::ColourScheme> desktop_;
    bool paletteDark_ = false;
    Look look_ = Look::light;
    bool paletteInstalled_ = false;
    platform::DesktopColourScheme* watcher_ = nullptr;
    QHash<const QWidget*, Tone> tints_;
};

}  // namespace scribwell
