#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "DesktopState.h"
#include "Screenshots.h"
#include "ViewsFixture.h"
#include "platform/desktop/FloatingWindow.h"
#include "scribwell/windows/DictationViews/DictationBar.h"

using namespace scribwell;
using namespace viewstest;
using Item = DictationBar::Item;
using Mode = DictationBar::Mode;

namespace {

// Bounds 300 × 140: the column's right edge is 5 from the view's, its middle at y 70.
TEST(DictationBarView, WhereThePointerIsAndWhatItHits) {
    DictationBarView v;
    struct Case {
        Mode mode;
        bool inside;
        QPointF at;
        bool active;
        std::optional<Item> item;
    };
    const Case cases[] = {
        {Mode::idle, false, {295, 70}, true, Item::dictate},   // the edge strip
        {Mode::idle, false, {280, 70}, false, std::nullopt},   // beside it: clicks fall through
        {Mode::idle, false, {295, 110}, false, std::nullopt},  // below the strip
        {Mode::idle, true, {280, 70}, true, Item::dictate},    // the opened column
        {Mode::idle, true, {280, 110}, true, Item::history},   // the round button below it
        {Mode::idle, true, {280, 30}, true, Item::meeting},    // and the one above
        {Mode::idle, true, {200, 70}, false, std::nullopt},
        {Mode::listening, false, {280, 31}, true, Item::cancel},   // the upper key
        {Mode::listening, false, {280, 108}, true, Item::finish},  // the lower key
        {Mode::listening, false, {280, 70}, true, std::nullopt},   // the level between them
        {Mode::working, false, {280, 108}, true, std::nullopt},    // nothing clicks while writing
    };
    for (const auto& c : cases) {
        v.mode = c.mode;
        v.inside = c.inside;
        EXPECT_EQ(v.isActive(c.at), c.active) << c.at.x() << "," << c.at.y() << " mode " << int(c.mode);
        EXPECT_EQ(v.itemAt(c.at), c.item) << c.at.x() << "," << c.at.y() << " mode " << int(c.mode);
    }
}

TEST(DictationBarView, OutlinesAndTheirGlide) {
    DictationBarView v;
    EXPECT_EQ(v.outline().rect, QRectF(291, 50, 5, 40));  // the resting handle
    EXPECT_EQ(v.reveal(v.outline().rect), 0);             // no contents on it
    v.inside = true;
    v.hovered = Item::dictate;
    EXPECT_EQ(v.outline().rect, QRectF(265, 45, 30, 50));
    EXPECT_DOUBLE_EQ(v.outline().white, 0.24);
    EXPECT_DOUBLE_EQ(v.outline().stroke, 0.55);
    v.pressed = Item::dictate;
    EXPECT_DOUBLE_EQ(v.outline().white, 0.34);

    // From the handle to the opened column in a few dozen frames, then at rest.
    v.moves = true;
    v.inside = false;
    v.hovered.reset();
    v.pressed.reset();
    v.settled = v.outline();
    EXPECT_FALSE(v.isMoving());
    v.inside = true;
    EXPECT_TRUE(v.isMoving());
    int frames = 0;
    while (v.isMoving() && frames < 200) {
        v.tick();
        ++frames;
    }
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 60);
    EXPECT_EQ(v.settled, v.outline());
    EXPECT_FALSE(v.gliding);
}

TEST(DictationBarView, LevelEasesAndWavesFollowIt) {
    DictationBar bar(false);
    bar.configure(true);
    auto& v = *bar.view();
    // Levels are shown directly without animation: √level × 1.4, at most 1.
    const std::pair<float, double> levels[] = {{0.25f, 0.7}, {1.0f, 1.0}, {4.0f, 1.0}, {-1.0f, 0.0}};
    for (auto [in, heard] : levels) {
        bar.level(in);
        EXPECT_NEAR(v.heard, heard, 1e-9) << in;
        EXPECT_NEAR(v.level, heard, 1e-9) << in;
    }
    v.mode = Mode::listening;
    v.level = 0;
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(v.waveWidth(i), 2) << i;
    v.level = 1;
    v.phase = 0;
    EXPECT_EQ(v.waveWidth(0), 2);  // the ends stay thin
    EXPECT_GT(v.waveWidth(4), 2);  // the middle swings widest
    EXPECT_LE(v.waveWidth(4), 16);
    v.mode = Mode::working;
    EXPECT_EQ(v.waveWidth(4), 2);

    // Falling, the level eases down and lands on exactly 0.
    v.moves = true;
    v.mode = Mode::idle;
    v.level = 0.5;
    for (int i = 0; i < 200 && v.level > 0; ++i) v.tick();
    EXPECT_EQ(v.level, 0);
    bar.configure(false);
}

TEST(DictationBar, SwitchesShowsAndHidesForAMeeting) {
    DictationBar bar(true);
    EXPECT_EQ(bar.panel(), nullptr);  // nothing until switched on
    bar.configure(true);
    QWidget* panel = bar.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(bar.watchingTheEdge());
    EXPECT_TRUE(bar.ignoresMouse());
    bar.configure(true);  // no second panel, no second timer
    EXPECT_EQ(bar.panel(), panel);

    // A meeting hides the idle bar, but not one that is listening hands-free.
    bar.setMeetingRecording(true);
    EXPECT_FALSE(panel->isVisible());
    bar.setMeetingRecording(false);
    EXPECT_TRUE(panel->isVisible());
    bar.show(Mode::listening);
    bar.setMeetingRecording(true);
    EXPECT_TRUE(panel->isVisible());
    bar.show(Mode::idle);
    EXPECT_FALSE(panel->isVisible());
    bar.setMeetingRecording(false);

    // Off: no timers, the panel hidden and kept for later.
    bar.show(Mode::listening);
    bar.configure(false);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(bar.watchingTheEdge());
    EXPECT_FALSE(bar.moving());
    bar.configure(true);
    EXPECT_EQ(bar.panel(), panel);

    // The pointer over the hot area takes the clicks; beside it, they fall through.
    bar.show(Mode::idle);
    bar.pointer({295, 70});
    EXPECT_FALSE(bar.ignoresMouse());
    EXPECT_TRUE(bar.view()->inside);
    EXPECT_EQ(bar.view()->hovered, Item::dictate);
    bar.pointer({100, 70});
    EXPECT_TRUE(bar.ignoresMouse());
    bar.configure(false);
}

// Without translucent windows the panel is cut to what is drawn, so no dark
// 300 × 140 box covers the screen's edge.
TEST(DictationBar, WithoutCompositingThePanelIsCutToItsShape) {
    const desktopstate::Compositing none(false);
    DictationBar bar(false);
    bar.configure(true);
    const QRegion resting = bar.panel()->mask();
    EXPECT_TRUE(resting.boundingRect().intersects(QRect(291, 50, 5, 40)));
    EXPECT_LE(resting.boundingRect().width(), 6);
    bar.pointer({295, 70});  // opened, with its buttons and the tip
    const QRect open = bar.panel()->mask().boundingRect();
    EXPECT_TRUE(open.contains(QPoint(280, 110)));
    EXPECT_TRUE(open.contains(QPoint(200, 70)));
    bar.configure(false);
}

TEST(DictationBar, WithoutAnimationThereAreNoTimers) {
    DictationBar bar(false);
    bar.configure(true);
    EXPECT_FALSE(bar.watchingTheEdge());
    bar.show(Mode::listening);
    EXPECT_FALSE(bar.moving());
    EXPECT_TRUE(bar.ignoresMouse());
    bar.configure(false);
}

TEST(DictationBar, ClicksPerformOnlyWhenPressedAndReleasedOnOneItem) {
    DictationBar bar(false);
    bar.configure(true);
    std::vector<std::string> done;
    bar.onHistory = [&] { done.push_back("history"); };
    bar.onMeeting = [&] { done.push_back("meeting"); };
    auto* v = bar.view();
    v->inside = true;
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(280, 110));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(280, 30));  // let go on the other button
    EXPECT_TRUE(done.empty());
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(280, 110));
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(280, 30));
    EXPECT_EQ(done, (std::vector<std::string>{"history", "meeting"}));
    EXPECT_EQ(DictationBar::tip(Item::meeting, true).toStdString(), "Stop recording the meeting");
    bar.configure(false);
}

// A dictation by mouse alone: the bar's dictate, the level, the tick, the text pasted.
TEST(DictationBar, HandsFreeTurnThroughTheController) {
    InHome home;
    DictationBar bar(false);
    ScriptedDictation dictation(home.home.path() / "dictation", &bar);
    dictation.recognizer->answers = {"hands free words"};
    dictation.enable();
    ASSERT_TRUE(testbus::waitUntil([&] { return dictation.controller->status().kind == DictationController::Status::Kind::ready; }));
    ASSERT_TRUE(bar.panel() && bar.panel()->isVisible());
    auto* v = bar.view();

    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(295, 70));  // the edge handle means dictate
    EXPECT_EQ(v->mode, Mode::listening);
    ASSERT_TRUE(testbus::waitUntil([&] { return v->level > 0; }));  // the microphone's level reaches the bar
    const QPointF finish = v->rectOf(Item::finish).center();
    QTest::mouseClick(v, Qt::LeftButton, {}, finish.toPoint());
    EXPECT_EQ(v->mode, Mode::working);
    ASSERT_TRUE(testbus::waitUntil([&] { return !dictation.pasted.empty() && v->mode == Mode::idle; }));
    EXPECT_EQ(dictation.pasted.front(), "hands free words");

    // A hands-free turn cancelled from the bar pastes nothing.
    dictation.recognizer->answers = {"never pasted"};
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(295, 70));
    ASSERT_EQ(v->mode, Mode::listening);
    QTest::mouseClick(v, Qt::LeftButton, {}, v->rectOf(Item::cancel).center().toPoint());
    EXPECT_EQ(v->mode, Mode::idle);
    QTest::qWait(600);
    EXPECT_EQ(dictation.pasted.size(), 1u);
    bar.configure(false);
}

// Pictures of the custom-drawn bar in each state, for a person to look at
// (the picture step of scripts/test, outside the test count).
TEST(DictationBar, Pictures) {
    DictationBar bar(false);
    bar.configure(true);
    auto* v = bar.view();
    v->level = 0.7;
    v->phase = 1.3;
    struct Shot {
        const char* name;
        Mode mode;
        bool inside;
        std::optional<Item> hovered;
    };
    const Shot shots[] = {{"dictation-bar-rest", Mode::idle, false, std::nullopt},
                          {"dictation-bar-open", Mode::idle, true, Item::history},
                          {"dictation-bar-listening", Mode::listening, true, Item::finish},
                          {"dictation-bar-working", Mode::working, true, std::nullopt}};
    for (const auto& s : shots) {
        auto* sheet = screenshots::sheet(
            [&](QWidget* page) {
                auto* copy = new DictationBarView;
                (new QVBoxLayout(page))->addWidget(copy);
                copy->mode = s.mode;
                copy->inside = s.inside;
                copy->hovered = s.hovered;
                copy->level = 0.7;
                copy->phase = 1.3;
                copy->setFixedSize(300, 140);
            },
            320);
        screenshots::saveBothLooks(sheet, QString::fromLatin1(s.name));
        delete sheet;
    }
    bar.configure(false);
}

}  // namespace
