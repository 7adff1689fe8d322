// The desktop's colour scheme through a portal of our own on the private
// session bus.
#include <gtest/gtest.h>

#include "PrivateBus.h"
#include "SettingsPortal.h"
#include "platform/desktop/DesktopColourScheme.h"
#include "scribwell/windows/Controls/BrandAppearance.h"

using platform::ColourScheme;
using platform::DesktopColourScheme;

namespace {
const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
}  // namespace

TEST(DesktopColourScheme, ReadsThePortalAndFollowsItsChanges) {
    EXPECT_EQ(DesktopColourScheme::fromPortalValue(7), std::nullopt);
    std::vector<ColourScheme> heard;
    DesktopColourScheme scheme;
    QObject::connect(&scheme, &DesktopColourScheme::changed, &scheme, [&](ColourScheme s) { heard.push_back(s); });
    scheme.ask();  // no portal on the bus yet: no answer to apply
    {
        testportal::SettingsPortal portal;
        portal.set(appearanceNs, schemeKey, QVariant::fromValue(1u));
        scheme.ask();
        EXPECT_TRUE(testbus::waitUntil([&] { return !heard.empty(); }));
        EXPECT_EQ(heard, std::vector<ColourScheme>{ColourScheme::dark});

        // The windows follow it; asking does not wait for the answer.
        auto& appearance = scribwell::BrandAppearance::shared();
        appearance.apply("system");
        appearance.setDesktopScheme(ColourScheme::light);
        appearance.followDesktop();
        EXPECT_EQ(appearance.current(), scribwell::Look::light);
        EXPECT_TRUE(testbus::waitUntil([&] { return appearance.current() == scribwell::Look::dark; }));
        portal.announce(appearanceNs, schemeKey, QVariant::fromValue(2u));
        EXPECT_TRUE(testbus::waitUntil([&] { return appearance.current() == scribwell::Look::light; }));
        portal.announce(appearanceNs, schemeKey, QVariant::fromValue(1u));
        EXPECT_TRUE(testbus::waitUntil([&] { return appearance.current() == scribwell::Look::dark; }));
        appearance.apply("light");  // the setting wins over the desktop
        EXPECT_EQ(appearance.current(), scribwell::Look::light);
    }
    scribwell::BrandAppearance::shared().setDesktopScheme(std::nullopt);
    scribwell::BrandAppearance::shared().apply("system");
}
