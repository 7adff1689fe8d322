/*
 * Checks the panel that offers to record a meeting and the dot that pulses in an icon. The bar
 * test gives the panel a clock it can set and calls step() by hand, so each share of the bar is
 * exact. The dot runs on its real timers instead: its tests turn the event loop with
 * testbus::waitUntil and judge it by the icons it hands to onIcon. Both are also checked through
 * static functions (title, fraction, placement, pulseOpacity, dotRect) that need no widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <set>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Recording/MeetingContext.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"
#include "scribwell/windows/RecordingSurfaces/RecordOfferPanel.h"
#include "scribwell/windows/RecordingSurfaces/RecordingDot.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Time = RecordOfferPanel::Time;

namespace {
// A fixed moment: deadlines and clock readings are offsets from it, so no result hangs on when the
// tests run.
const Time t0 = Time(std::chrono::seconds(1'700'000'000));

// Asks the application for its windows, not the offer for its panel, so a replaced panel that
// stayed on screen would be counted too.
int openPanels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "record-offer" && w->isVisible()) ++n;
    return n;
}
}  // namespace

// The meeting's title wins; an empty one counts as none and the app is named instead. An empty app
// name counts as no app.
TEST(RecordOfferPanel, TitlesTheOfferFromTheMeetingOrTheCall) {
    struct Case {
        std::optional<std::string> title, app;
        const char* expected;
    } cases[] = {
        {"Weekly sync", "zoom.us", "Weekly sync"},
        {std::nullopt, "zoom.us", "Call in Zoom"},
        {"", "ZOOM", "Call in Zoom"},
        {std::nullopt, "Telegram", "Call in Telegram"},
        {std::nullopt, "", "A call has started"},
        {std::nullopt, std::nullopt, "A call has started"},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordOfferPanel::title(c.title, c.app), c.expected);
    // Switches the language until the end of the test; the English cases have to run before it.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(RecordOfferPanel::title(std::nullopt, "Telegram"), "Звонок в Telegram");
    EXPECT_EQ(RecordOfferPanel::title(std::nullopt, std::nullopt), "Начался звонок");
}

TEST(RecordOfferPanel, TheBarRunsOutOverTheDecisionTime) {
    // The arguments are the deadline and the present. The full bar stands for 20 s: 10 s left give
    // 10 / 20 = 0.5, 30 s left are capped at 1, and a deadline 1 s past gives 0 and not a negative
    // share.
    EXPECT_DOUBLE_EQ(RecordOfferPanel::fraction(t0 + 10s, t0), 0.5);
    EXPECT_DOUBLE_EQ(RecordOfferPanel::fraction(t0 + 30s, t0), 1.0);
    EXPECT_DOUBLE_EQ(RecordOfferPanel::fraction(t0 + 30s, t0 + 10s), 1.0);  // full for the first 10 s
    EXPECT_DOUBLE_EQ(RecordOfferPanel::fraction(t0 - 1s, t0), 0.0);
    // Top right of the free area: x = 1920 - 380 - 14 = 1526, and y = 28 + 10 = 38, counted from
    // the area's own top, not the screen's.
    EXPECT_EQ(RecordOfferPanel::placement(QRect(0, 28, 1920, 1052)), QPoint(1920 - 380 - 14, 38));

    Time now = t0;
    // The clock reads `now` by reference, so assigning to it moves the panel's time.
    RecordOfferPanel offer(nullptr, [&] { return now; });
    MeetingContext context;
    context.app = "zoom.us";
    offer.show(context, t0 + 10s, t0);
    OfferView* view = offer.view();
    ASSERT_NE(view, nullptr);
    EXPECT_DOUBLE_EQ(view->bar()->fraction(), 0.5);
    now = t0 + 5s;
    // Stepped by hand, not by waiting for the timer: 5 s are left of 20, so 0.25.
    view->step();
    EXPECT_DOUBLE_EQ(view->bar()->fraction(), 0.25);
    now = t0 + 11s;
    view->step();
    EXPECT_DOUBLE_EQ(view->bar()->fraction(), 0.0);
    EXPECT_EQ(view->timer(), nullptr);  // emptied: the timer stops, the panel stays
    EXPECT_TRUE(offer.panel()->isVisible());

    offer.show(context, t0 - 1s, now);  // a deadline already passed
    EXPECT_DOUBLE_EQ(offer.view()->bar()->fraction(), 0.0);
    offer.view()->step();
    EXPECT_EQ(offer.view()->timer(), nullptr);
    // Lets the replaced panel finish going away before the windows are counted.
    QApplication::processEvents();
    EXPECT_EQ(openPanels(), 1);  // the second offer replaced the first
    offer.close();
    // A second close finds no panel and must do no harm.
    offer.close();
    QApplication::processEvents();
    EXPECT_EQ(openPanels(), 0);
}

TEST(RecordOfferPanel, ButtonsCloseThePanelBeforeAnswering) {
    RecordOfferPanel offer;
    // Set by the first answer and narrowed by the second, so it ends true if the panel was gone in
    // both callbacks.
    bool closedFirst = false;
    int accepted = 0, declined = 0;
    offer.onAccept = [&] {
        ++accepted;
        closedFirst = offer.panel() == nullptr;
    };
    offer.onDecline = [&] {
        ++declined;
        closedFirst = closedFirst && offer.panel() == nullptr;
    };
    offer.show(std::string("Design review"), std::nullopt, t0 + 20s, t0);
    EXPECT_EQ(offer.panel()->windowTitle(), "Record this meeting?");
    // The offer comes up unasked, so it must not take the keyboard from the window in use.
    EXPECT_TRUE(offer.panel()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QTest::mouseClick(offer.view()->record(), Qt::LeftButton);
    EXPECT_EQ(accepted, 1);
    // The click on record closed the panel, so a new one is needed for the other button.
    offer.show(std::string("Design review"), std::nullopt, t0 + 20s, t0);
    QTest::mouseClick(offer.view()->dismiss(), Qt::LeftButton);
    EXPECT_EQ(declined, 1);
    EXPECT_TRUE(closedFirst);
}

TEST(RecordOfferPanel, ItsTextsFitInBothLanguages) {
    RecordOfferPanel offer;
    offer.show(std::string("Weekly product sync with the design team"), std::nullopt, t0 + 14s, t0);
    // Stops the timer so the bar stays at 14 / 20 = 0.7 while the pictures are taken; a step would
    // redraw it by the panel's own clock, which is not at t0.
    offer.view()->stop();
    screenshots::checkBothLooks(offer.panel(), "record-offer");
    interface_language::Scope russian(InterfaceLanguage::russian);
    offer.show(std::nullopt, std::string("Telegram"), t0 + 6s, t0);
    offer.view()->stop();
    screenshots::checkBothLooks(offer.panel(), "record-offer-ru");
}

TEST(RecordingDot, PulsesOnceAndStopsForOtherLooks) {
    RecordingDot dot;
    int published = 0;
    dot.onIcon = [&](const QIcon&) { ++published; };
    EXPECT_TRUE(dot.isHidden());
    dot.show(RecordingDot::Look::pulsing());
    EXPECT_TRUE(dot.hasPulse());
    // The first icon comes within show() itself, before the event loop turns.
    EXPECT_EQ(published, 1);
    dot.show(RecordingDot::Look::pulsing());  // every second the owner says it again: nothing restarts
    EXPECT_TRUE(dot.hasPulse());
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(testbus::waitUntil([&] { return published > 2; }));  // the pulse redraws the icon

    dot.show(RecordingDot::Look::steady(RecordingDot::systemRed()));
    EXPECT_FALSE(dot.hasPulse());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
    QImage steady = dot.render(22, dot.opacity());
    // The dot's rectangle is (15, 15, 7, 7), its centre (18.5, 18.5), which rounds to pixel (19,
    // 19): well inside the dot, clear of its smoothed edge.
    QPointF centre = RecordingDot::dotRect(22).center();
    EXPECT_EQ(steady.pixelColor(centre.toPoint()), RecordingDot::systemRed());
    // A steady look told again changes nothing, so no icon is sent.
    int before = published;
    dot.show(RecordingDot::Look::steady(RecordingDot::systemRed()));
    EXPECT_EQ(published, before);
    dot.show(RecordingDot::Look::hidden());
    EXPECT_TRUE(dot.isHidden());
    EXPECT_FALSE(dot.hasPulse());
    // Asked for at full opacity, so the clear pixel comes from the hidden look and not from a
    // faded dot.
    EXPECT_EQ(dot.render(22, 1).pixelColor(centre.toPoint()).alpha(), 0);
}

// Each step of the pulse is drawn once and sent again as it was; a dot that
// nobody shows neither pulses nor draws, and goes on in step when shown again.
TEST(RecordingDot, DrawsEachStepOnceAndRestsWhileNobodyShowsIt) {
    RecordingDot dot;
    int published = 0;
    // Copies of a QIcon share their cache key, while one drawn anew has another; the size of the
    // set is thus the number of pictures drawn.
    std::set<qint64> drawn;
    dot.onIcon = [&](const QIcon& icon) {
        ++published;
        drawn.insert(icon.cacheKey());
    };
    dot.show(RecordingDot::Look::pulsing());
    // Twice as many steps as there are pictures: steps that came round
    // again were not drawn again.
    ASSERT_TRUE(testbus::waitUntil([&] { return published >= 2 * (RecordingDot::levels + 1); }, std::chrono::seconds(30)));
    EXPECT_LE(drawn.size(), size_t(RecordingDot::levels + 1));
    EXPECT_GT(size_t(published), drawn.size());

    dot.setShown(false);
    EXPECT_FALSE(dot.hasPulse());
    const int before = published;
    // A timer set now for half a pulse has fired: any step of the dot due
    // before it would have come first.
    bool later = false;
    QTimer::singleShot(RecordingDot::halfPeriodMs, [&] { later = true; });
    ASSERT_TRUE(testbus::waitUntil([&] { return later; }, std::chrono::seconds(30)));
    EXPECT_EQ(published, before);
    dot.setShown(true);
    EXPECT_TRUE(dot.hasPulse());
    // Counts exactly one: setShown(true) publishes by itself, before any timer can fire.
    EXPECT_EQ(published, before + 1);  // the step of the moment, at once
    // The icon sent on return is one of those drawn before the rest, not a new drawing.
    EXPECT_TRUE(drawn.count(dot.icon().cacheKey()));
}

// One pulse lasts 1400 ms with its low point at 700. The way back mirrors the way down: 350 and
// 1050 both lie 350 ms from the low point and give the same opacity.
TEST(RecordingDot, PulseGoesFromFullToFifteenPercentAndBack) {
    EXPECT_DOUBLE_EQ(RecordingDot::pulseOpacity(0), 1.0);
    EXPECT_NEAR(RecordingDot::pulseOpacity(700), 0.15, 1e-9);
    EXPECT_NEAR(RecordingDot::pulseOpacity(1400), 1.0, 1e-9);
    EXPECT_NEAR(RecordingDot::pulseOpacity(350), RecordingDot::pulseOpacity(1050), 1e-9);
    // The dot sits in the bottom right corner: 15 + 7 = 22, the icon's side.
    EXPECT_EQ(RecordingDot::dotRect(22), QRectF(15, 15, 7, 7));
}
