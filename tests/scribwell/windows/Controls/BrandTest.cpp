/*
 * Checks the palette's values and how a look is chosen and reaches the widgets. The choice and the
 * desktop's scheme both go into one shared BrandAppearance: an explicit light or dark wins, and
 * "system" follows the scheme. A look forced on a window overrides the result for the widgets
 * inside it. Because that object outlives a test, the tests that change it hold an
 * AppearanceReset.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <set>

#include "platform/desktop/DesktopColourScheme.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/SetupLayout.h"

using namespace scribwell;
using platform::ColourScheme;

namespace {
QString hex(const QColor& c) { return c.name(QColor::HexRgb).mid(1); }

// Leaves the shared appearance as it found it.
struct AppearanceReset {
    // Runs on leaving the test, also when an ASSERT returns early, so a dark look cannot leak into
    // the next test.
    ~AppearanceReset() {
        BrandAppearance::shared().setDesktopScheme(std::nullopt);
        BrandAppearance::shared().apply("system");
    }
};
}  // namespace

TEST(Brand, PaletteHoldsItsTwentyThreeColoursWithExactValues) {
    EXPECT_EQ(Brand::all().size(), 23u);
    std::set<std::string> names;
    for (const BrandColour* colour : Brand::all()) names.insert(colour->name);
    // The set drops duplicates, so 23 here means that no two colours share a name.
    EXPECT_EQ(names.size(), 23u);
    EXPECT_EQ(hex(Brand::canvas.resolve(Look::light)), "f5f5f5");
    EXPECT_EQ(hex(Brand::canvas.resolve(Look::dark)), "141414");
    EXPECT_EQ(hex(Brand::warningSoft.resolve(Look::dark)), "33290f");
    EXPECT_EQ(std::string(Brand::all().front()->name), "VeskCanvas");
    EXPECT_EQ(std::string(Brand::all().back()->name), "VeskWarningSoft");
    for (const BrandColour* same : {&Brand::recordingFill, &Brand::recordingHover})
        EXPECT_EQ(same->resolve(Look::light), same->resolve(Look::dark)) << same->name;
}

TEST(Brand, AppearanceChoiceReadsOnlyItsThreeExactValues) {
    AppearanceReset reset;
    EXPECT_EQ(app_appearance::fromRawValue("dark"), AppAppearance::dark);
    EXPECT_EQ(app_appearance::fromRawValue("Dark"), std::nullopt);
    EXPECT_EQ(app_appearance::title(AppAppearance::system), "As on this computer");
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        EXPECT_EQ(app_appearance::title(AppAppearance::dark), "Тёмная");
        EXPECT_EQ(app_appearance::title(AppAppearance::system), "Как в системе");
    }
    auto& appearance = BrandAppearance::shared();
    appearance.setDesktopScheme(ColourScheme::light);
    appearance.apply("dark");
    EXPECT_EQ(appearance.current(), Look::dark);
    appearance.apply("Dark");  // not a choice: follows the desktop
    EXPECT_EQ(appearance.choice(), AppAppearance::system);
    EXPECT_EQ(appearance.current(), Look::light);
    // The choice is still "system" after the unknown value, so a change of scheme alone turns the
    // look dark.
    appearance.setDesktopScheme(ColourScheme::dark);
    EXPECT_EQ(appearance.current(), Look::dark);
    appearance.apply("light");
    EXPECT_EQ(appearance.current(), Look::light);
}

TEST(Brand, AForcedLookWinsInsideItsWindow) {
    AppearanceReset reset;
    BrandAppearance::shared().apply("light");
    QWidget window;
    auto* inner = new QWidget(&window);
    EXPECT_EQ(hex(Brand::ink.on(inner)), "171717");
    // The look is set on the window but asked for through its child, so it has to carry down the
    // parent chain.
    BrandAppearance::forceLook(&window, Look::dark);
    EXPECT_EQ(hex(Brand::ink.on(inner)), "f5f5f5");
    EXPECT_EQ(hex(Brand::ink.current()), "171717");
}

TEST(Brand, SwitchingTheLookRecoloursLinesBordersAndAttentionRowsAtOnce) {
    // Declared before the page and so destroyed after it: the widgets are gone by the time the
    // look is put back.
    AppearanceReset reset;
    auto& appearance = BrandAppearance::shared();
    // The choice must be "system" here, or the later change of scheme would have no effect.
    appearance.apply("system");
    appearance.setDesktopScheme(ColourScheme::light);
    QWidget page;
    Box* box = SetupLayout::box({new QWidget, new QWidget});
    // Hands the box to the page, which deletes it along with its other children.
    box->setParent(&page);
    auto* line = box->findChild<Hairline*>();
    ASSERT_NE(line, nullptr);
    auto* card = new ChoiceCard("a", "A", "", {}, false, &page);
    auto* row = new AccessRow("Microphone", "Needed", "Open", "", false, &page);
    row->setAttention(true);
    EXPECT_EQ(hex(box->border()), "e5e5e5");
    EXPECT_EQ(hex(row->background()), "fffbe6");

    appearance.setDesktopScheme(ColourScheme::dark);  // the desktop switches; nothing is rebuilt
    EXPECT_EQ(hex(box->border()), "2e2e2e");
    EXPECT_EQ(hex(line->colour()), "2e2e2e");
    EXPECT_EQ(hex(card->borderColour()), "2e2e2e");
    EXPECT_EQ(hex(row->background()), "33290f");
    // A palette holds a stored colour, so the row has to write the new one when the look changes.
    // No events are processed in between, so a delayed update would fail here.
    EXPECT_EQ(hex(row->title()->palette().color(QPalette::WindowText)), "ffc53d");
}
