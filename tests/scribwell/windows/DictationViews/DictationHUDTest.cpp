#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>

#include "Screenshots.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/DictationViews/DictationHUD.h"

using namespace scribwell;
using Kind = DictationHUD::Content::Kind;

namespace {

TEST(DictationHUD, ShowsFlashesAndHides) {
    interface_language::Scope english(InterfaceLanguage::english);
    DictationHUD hud;
    hud.hide();
    EXPECT_EQ(hud.view(), nullptr);  // a hide before any show makes nothing

    hud.showListening();
    ASSERT_NE(hud.view(), nullptr);
    EXPECT_EQ(hud.view()->label()->text(), QStringLiteral("Listening…"));
    EXPECT_TRUE(hud.meterRunning());
    hud.showListening();
    EXPECT_TRUE(hud.meterRunning());

    // A flash is cut short by the next show, which stays.
    hud.flash("That did not work", 0.2);
    EXPECT_FALSE(hud.meterRunning());
    EXPECT_EQ(hud.view()->width(), 160);  // a short message still makes the smallest pill
    hud.showListening();
    // A timer set now for longer than the flash has fired: the flash's own
    // end was due before it.
    bool later = false;
    QTimer::singleShot(400, [&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 30000));
    ASSERT_TRUE(hud.showing());
    EXPECT_EQ(hud.showing()->kind, Kind::listening);

    hud.flash("gone soon", 0.1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hud.showing(); }));
    EXPECT_FALSE(hud.view()->isVisible());

    // A very long message is capped and cut with an ellipsis.
    hud.flash(std::string(300, 'w'), 5);
    EXPECT_EQ(hud.view()->width(), 460);
    EXPECT_TRUE(hud.view()->label()->text().endsWith(QStringLiteral("…")));
    hud.hide();
}

TEST(DictationHUD, MeterLevelsAndDecay) {
    DictationHUDView view;
    view.setContent({Kind::listening, {}});
    for (float level : {-1.0f, 0.0f, 0.25f, 0.51f, 1.0f}) view.push(level);
    const auto& l = view.levels();
    EXPECT_EQ(l[2], 0.0);
    EXPECT_EQ(l[3], 0.0);
    EXPECT_NEAR(l[4], 0.7, 1e-6);
    EXPECT_NEAR(l[5], 0.9998, 1e-3);
    EXPECT_EQ(l[6], 1.0);
    view.settleMeter();
    EXPECT_NEAR(view.levels()[6], 0.93, 1e-9);
    // A message silences the bars; the next listening starts from silence.
    view.setContent({Kind::message, "note"});
    for (double v : view.levels()) EXPECT_EQ(v, 0.0);
}

// Pictures of the custom-drawn HUD, for a person to look at (the picture step
// of scripts/test, outside the test count).
TEST(DictationHUD, Pictures) {
    interface_language::Scope english(InterfaceLanguage::english);
    auto* page = screenshots::sheet(
        [](QWidget* page) {
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(20, 20, 20, 20);
            column->setSpacing(16);
            auto add = [page, column](DictationHUD::Content c, int, std::vector<float> levels) {
                auto* v = new DictationHUDView(page);
                v->setContent(c);
                for (float l : levels) v->push(l);
                v->setFixedSize(v->preferredWidth(), 44);
                column->addWidget(v);
            };
            add({Kind::listening, {}}, 20, {0.05f, 0.2f, 0.5f, 0.3f, 0.1f, 0.4f, 0.02f});
            add({Kind::transcribing, {}}, 80, {0.1f, 0.2f, 0.15f, 0.3f, 0.1f, 0.2f, 0.1f});
            add({Kind::message, "Copied. Press Ctrl+V to paste"}, 140, {});
        },
        360);
    screenshots::saveBothLooks(page, QStringLiteral("dictation-hud"));
    delete page;
}

}  // namespace
