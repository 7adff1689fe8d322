#pragma once
// The application's own palette: 23 named colours, each with a light and a
// dark value, resolved when something is drawn in the look of the widget
// that draws it. Views colour themselves only from here.
#include <QColor>
#include <array>

class QWidget;

namespace scribwell {

enum class Look { light, dark };

struct BrandColour {
    const char* name;
    unsigned light;  // 0xRRGGBB
    unsigned dark;

    QColor resolve(Look look) const;
    // In the look of `widget` (its own or a forced look of an ancestor, else
    // the application's look).
    QColor on(const QWidget* widget) const;
    // In the application's look.
    QColor current() const;
};

struct Brand {
    static constexpr BrandColour canvas{"VeskCanvas", 0xf5f5f5, 0x141414};
    static constexpr BrandColour surface{"VeskSurface", 0xffffff, 0x1e1e1e};
    static constexpr BrandColour fill{"VeskFill", 0xebebeb, 0x2b2b2b};
    static constexpr BrandColour fillHover{"VeskFillHover", 0xdfdfdf, 0x363636};
    static constexpr BrandColour well{"VeskWell", 0xf2f2f2, 0x252525};
    static constexpr BrandColour trackOff{"VeskTrackOff", 0xc7c7c7, 0x505050};
    static constexpr BrandColour line{"VeskLine", 0xe5e5e5, 0x2e2e2e};
    static constexpr BrandColour ink{"VeskInk", 0x171717, 0xf5f5f5};
    static constexpr BrandColour sub{"VeskSub", 0x636363, 0xa6a6a6};
    static constexpr BrandColour faint{"VeskFaint", 0x8a8a8a, 0x808080};
    static constexpr BrandColour logo{"VeskLogo", 0x171717, 0xffffff};
    static constexpr BrandColour accent{"VeskAccent", 0x171717, 0xf5f5f5};
    static constexpr BrandColour accentFill{"VeskAccentFill", 0x171717, 0x8f8f8f};
    static constexpr BrandColour accentSoft{"VeskAccentSoft", 0xebebeb, 0x2b2b2b};
    static constexpr BrandColour primary{"VeskPrimary", 0x171717, 0xf5f5f5};
    static constexpr BrandColour primaryHover{"VeskPrimaryHover", 0x333333, 0xd9d9d9};
    static constexpr BrandColour onPrimary{"VeskOnPrimary", 0xffffff, 0x171717};
    static constexpr BrandColour recording{"VeskRecording", 0xd92d20, 0xf97066};
    static constexpr BrandColour recordingFill{"VeskRecordingFill", 0xd92d20, 0xd92d20};
    static constexpr BrandColour recordingHover{"VeskRecordingHover", 0xb42318, 0xb42318};
    static constexpr BrandColour good{"VeskGood", 0x027a48, 0x6ce9a6};
    static constexpr BrandColour warning{"VeskWarning", 0xad6800, 0xffc53d};
    static constexpr BrandColour warningSoft{"VeskWarningSoft", 0xfffbe6, 0x33290f};

    // All 23, in declaration order.
    static const std::array<const BrandColour*, 23>& all();
};

// A colour a view paints with: a brand colour (resolved at drawing time in
// the view's look) at some alpha, or a fixed colour.
class Tone {
public:
    Tone() : fixed_(Qt::transparent) {}
    Tone(const BrandColour& brand, qreal alpha = 1.0) : brand_(&brand), alpha_(alpha) {}
    Tone(const QColor& fixed) : fixed_(fixed) {}
    Tone(Qt::GlobalColor fixed) : fixed_(fixed) {}

    QColor on(const QWidget* widget) const;
    const BrandColour* brand() const { return brand_; }
    bool isClear() const { return !brand_ && fixed_.alpha() == 0; }

private:
    const BrandColour* brand_ = nullptr;
    qreal alpha_ = 1.0;
    QColor fixed_;
};

}  // namespace scribwell
