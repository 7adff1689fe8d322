/*
 * Checks the narrow recording pill at the screen's edge: where it sits, what its buttons call, the
 * hint shown beside a hovered button, and how it is painted. A RecordingPill owns a panel from
 * show() to hide(); panel() is null outside that time, so the tests show the pill before they
 * reach into its content. Hovering is played by events sent straight to a button, and the meter is
 * stepped by hand where a picture is taken, so neither the mouse nor a timer decides the outcome.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include "DesktopState.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/desktop/FloatingWindow.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"
#include "scribwell/windows/RecordingSurfaces/RecordingPill.h"

using namespace scribwell;

namespace {
// Sent directly and handled before the call returns, so the hint can be read on the next line
// wherever the real pointer is.
void enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &event);
}
void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}
}  // namespace

TEST(RecordingPill, SitsAtTheRightEdgeCentredOrAgainstADefaultArea) {
    // The pill is 40 by 186. Its left edge is 52 in from the right, which leaves a gap of 12; its
    // top is the area's middle less half its height: 30 + 525 - 93 = 462.
    EXPECT_EQ(RecordingPill::target(QRect(0, 30, 1920, 1050)), QRect(1920 - 52, 30 + 525 - 93, 40, 186));
    // With no screen area known, a width of 1440 and a middle at 450 stand in: the pill lands at
    // (1388, 357).
    EXPECT_EQ(RecordingPill::target(std::nullopt), QRect(1440 - 52, 450 - 93, 40, 186));
    // For a text 100 wide, a pill starting at x = 1000 and a middle at y = 500: the frame is 100 +
    // 20 wide, ends 8 short of the pill, and its 24 of height are centred on 500, so it starts at
    // (872, 488).
    EXPECT_EQ(PillHint::frameFor(100, 1000, 500), QRect(1000 - 8 - 120, 488, 120, 24));
}

TEST(RecordingPill, ShowsOnceWiresItsButtonsAndHides) {
    // The flag decides whether the meter runs once the pill is shown; the tests that pass false
    // have it standing still.
    RecordingPill pill(true);
    int stops = 0, expands = 0, marks = 0, notes = 0;
    pill.onStop = [&] { ++stops; };
    pill.onExpand = [&] { ++expands; };
    pill.onMark = [&] { ++marks; };
    pill.onNotes = [&] { ++notes; };
    // The frame given is where the pill grows from, not where it ends: its size must come out as
    // 40 by 186.
    pill.show(QRect(100, 100, 320, 284));
    QWidget* panel = pill.panel();
    ASSERT_NE(panel, nullptr);
    pill.show(std::nullopt);
    EXPECT_EQ(pill.panel(), panel);  // already shown: no second panel
    EXPECT_TRUE(pill.content()->meter()->isRunning());
    EXPECT_EQ(panel->geometry().size(), QSize(40, 186));  // no compositor: placed at once
    EXPECT_EQ(BrandAppearance::lookOf(pill.content()->stop()), Look::dark);
    QTest::mouseClick(pill.content()->stop(), Qt::LeftButton);
    QTest::mouseClick(pill.content()->mark(), Qt::LeftButton);
    QTest::mouseClick(pill.content()->flag(), Qt::LeftButton);
    QTest::mouseClick(pill.content()->notes(), Qt::LeftButton);
    EXPECT_EQ((std::vector<int>{stops, expands, marks, notes}), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(pill.content()->findChild<QWidget*>("pill.stop")->accessibleName(), "Stop recording");

    // The flag turns to the good colour at once and goes back to ink later by itself. The colours
    // are compared by address, so they must be the shared Brand objects and not equal copies.
    pill.flashMark();
    HintedButton* flag = pill.content()->flag();
    EXPECT_EQ(flag->tint().brand(), &Brand::good);
    EXPECT_TRUE(testbus::waitUntil([&] { return flag->tint().brand() == &Brand::ink; }));

    pill.hide();
    EXPECT_EQ(pill.panel(), nullptr);
    // Hiding a hidden pill is allowed, as owners may call it without asking first.
    pill.hide();
    pill.flashMark();  // hidden: nothing to flash
}

TEST(RecordingPill, HoverShowsTheButtonsNameLeftOfThePill) {
    RecordingPill pill(false);
    pill.show(std::nullopt);
    EXPECT_FALSE(pill.content()->meter()->isRunning());
    enter(pill.content()->flag());
    EXPECT_EQ(pill.hint().text(), "Mark an important moment (Ctrl+Alt+M)");
    ASSERT_NE(pill.hint().panel(), nullptr);
    // The same gap of 8 as in frameFor. QRect::right() is the last column inside, so a hint ending
    // at 992 reports 991.
    EXPECT_LE(pill.hint().panel()->geometry().right(), pill.panel()->geometry().left() - 8);
    // Kept as an address to compare with later; it must not be used as a widget once the pointer
    // has left.
    QWidget* first = pill.hint().panel();
    leave(pill.content()->flag());
    EXPECT_EQ(pill.hint().text(), "");
    enter(pill.content()->notes());
    EXPECT_EQ(pill.hint().text(), "Meeting notes");
    EXPECT_NE(pill.hint().panel(), first);  // a new hint, fading in again
    // No leave is sent here, so the hint is still up and hide() has to take it down.
    pill.hide();  // a hint left over goes with the pill
    EXPECT_EQ(pill.hint().panel(), nullptr);
}

TEST(RecordingPill, TheFlagNamesTheMarkKeyOnlyWhereItMarks) {
    struct Case {
        MarkKeyReach reach;
        InterfaceLanguage language;
        std::string hint;
    };
    const Case cases[] = {
        {MarkKeyReach::works, InterfaceLanguage::english, "Mark an important moment (Ctrl+Alt+M)"},
        {MarkKeyReach::notRegistered, InterfaceLanguage::english, "Mark an important moment"},
        {MarkKeyReach::unavailable, InterfaceLanguage::english, "Mark an important moment (no mark key on this desktop)"},
        {MarkKeyReach::works, InterfaceLanguage::russian, "Отметить важный момент (Ctrl+Alt+M)"},
        {MarkKeyReach::notRegistered, InterfaceLanguage::russian, "Отметить важный момент"},
        {MarkKeyReach::unavailable, InterfaceLanguage::russian, "Отметить важный момент (клавиши пометки здесь нет)"},
    };
    for (const auto& c : cases) {
        // Declared before the pill so that the pill is built, used and destroyed in this language;
        // the old one returns before the next case.
        interface_language::Scope language(c.language);
        // Told before the pill shows, and while it shows.
        RecordingPill pill(false);
        pill.setMarkKey(c.reach);
        pill.show(std::nullopt);
        enter(pill.content()->flag());
        EXPECT_EQ(pill.hint().text().toStdString(), c.hint);
        leave(pill.content()->flag());
        // Goes to another reach and back while the pill is up, so a text fixed when the pill was
        // shown would be caught by the next hover.
        pill.setMarkKey(MarkKeyReach::works);
        pill.setMarkKey(c.reach);
        enter(pill.content()->flag());
        EXPECT_EQ(pill.hint().text().toStdString(), c.hint);
        // One picture is enough: this is the longest of the English hints.
        if (c.reach == MarkKeyReach::unavailable && c.language == InterfaceLanguage::english)
            screenshots::checkBothLooks(pill.hint().panel(), "recording-pill-hint-no-mark-key");
    }
}

TEST(RecordingPill, ThePillAndItsHintLayOutTidily) {
    RecordingPill pill(false);
    pill.show(std::nullopt);
    LevelMeter* meter = pill.content()->meter();
    meter->setActive(true);
    // The pill was made with its meter at rest, so these steps alone move it and the picture does
    // not depend on time passed.
    for (int i = 0; i < 5; ++i) meter->step();
    screenshots::checkBothLooks(pill.panel(), "recording-pill");
    enter(pill.content()->stop());
    screenshots::checkBothLooks(pill.hint().panel(), "recording-pill-hint");
}

// The meter fills its place with the capsule's fill, so the capsule is not
// drawn under each of its frames: the pill looks as it does with the
// capsule drawn under the meter, with and without a compositor.
TEST(RecordingPill, TheMetersOwnBackdropIsTheCapsulesFill) {
    for (bool compositing : {true, false}) {
        // Holds for one round of the loop and is set before the view is made, so the view is built
        // and painted under it.
        const desktopstate::Compositing told(compositing);
        PillView view;
        view.meter()->setActive(true);
        for (int i = 0; i < 5; ++i) view.meter()->step();
        const QImage standing = view.grab().toImage();
        // Without a backdrop of its own the meter lets the capsule show through. It is not stepped
        // between the two pictures, so the bars are the same in both and a difference can come
        // from the backdrop alone.
        view.meter()->setBackdrop(std::nullopt);
        const QImage over = view.grab().toImage();
        // Has to hold before the loop, which reads both pictures at the same coordinates.
        ASSERT_EQ(standing.size(), over.size());
        int worst = 0;
        for (int y = 0; y < standing.height(); ++y)
            for (int x = 0; x < standing.width(); ++x) {
                // Takes the largest difference found in any channel of any pixel, so one bad spot
                // is not averaged away.
                const QRgb a = standing.pixel(x, y), b = over.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b), qAlpha(a) - qAlpha(b)})
                    worst = std::max(worst, std::abs(d));
            }
        // Painting the fill in another order may round a channel differently, hence a tolerance of
        // one step out of 255.
        EXPECT_LE(worst, 1) << (compositing ? "compositing" : "opaque");
    }
}
