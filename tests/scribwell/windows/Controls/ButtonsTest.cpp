/*
 * Checks how buttons, switches and toggles measure, lay out, paint and report clicks. Expected
 * sizes are worked out from the real font's text width plus fixed paddings, gaps and picture
 * sizes, so they hold for whatever font is installed. Most tests ask a control for its hints,
 * layout or colours without showing it. The row test and the focus test show a window, since they
 * depend on resizing and on keyboard focus, and one test hands a sheet of controls to the
 * screenshot helper.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "DesktopState.h"
#include "Screenshots.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/GiveWay.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Controls/VeskToggle.h"

using namespace scribwell;
using Kind = VeskButton::Kind;
using Size = VeskButton::Size;

namespace {
// Rounded up to whole pixels: a title 70.2 wide needs 71, and 70 would cut it.
int textWidth(const VeskButton& b) { return static_cast<int>(std::ceil(QFontMetricsF(b.font()).horizontalAdvance(b.text()))); }

// Sends the event straight to the widget, so the result does not depend on where the real pointer
// is and is in place when the call returns.
void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
    }
}

// An empty optional means that no background is painted, and reads as "none" in the tables of
// expected colours.
QString hex(const std::optional<QColor>& c) { return c ? c->name().mid(1) : QStringLiteral("none"); }
}  // namespace

TEST(VeskButton, MeasuresItselfFromTitlePictureAndSize) {
    const desktopstate::Look light("light");
    VeskButton small("Send", Kind::secondary, Size::small);
    // The 20 is the padding of both sides together: a title 30 wide gives a button 50 wide.
    EXPECT_EQ(small.sizeHint(), QSize(textWidth(small) + 20, 28));
    EXPECT_EQ(small.font().pixelSize(), 12);

    VeskButton regular("Recordings", Kind::secondary, Size::regular);
    regular.setSymbol("rectangle.stack");
    // Picture 14, gap 6, title, then 28 for the padding of both sides. Leading content below
    // enlarges the picture to 20 and leaves the rest alone.
    EXPECT_EQ(regular.sizeHint().width(), 14 + 6 + textWidth(regular) + 28);
    regular.setLeadingContent(true);
    EXPECT_EQ(regular.sizeHint().width(), 20 + 6 + textWidth(regular) + 28);

    VeskButton iconOnly("", Kind::secondary, Size::regular);
    iconOnly.setSymbol("folder");
    // With no title the gap and the text padding fall away, leaving a square as wide as the
    // regular size is high.
    EXPECT_EQ(iconOnly.sizeHint(), QSize(34, 34));
    auto layout = iconOnly.layoutIn(QSizeF(34, 34));
    EXPECT_TRUE(layout.showsPicture);
    EXPECT_FALSE(layout.showsTitle);
    EXPECT_EQ(layout.picture.center(), QPointF(17, 17));

    VeskButton large("Start", Kind::primary, Size::large);
    // The control size overrides the size given at construction, so height and font must both
    // follow it down.
    large.setControlSize(VeskButton::ControlSize::mini);
    EXPECT_EQ(large.size(), Size::small);
    EXPECT_EQ(large.sizeHint().height(), 28);
    EXPECT_EQ(large.font().pixelSize(), 12);
}

TEST(VeskButton, ANarrowButtonDrawsItsPictureAndNoTitle) {
    VeskButton button("A long title", Kind::secondary, Size::regular);
    button.setSymbol("mic.fill");
    auto layout = button.layoutIn(QSizeF(40, 34));  // 40 < 28 padding + 14 picture + 6 gap
    EXPECT_TRUE(layout.showsPicture);
    EXPECT_FALSE(layout.showsTitle);
    auto roomy = button.layoutIn(QSizeF(button.sizeHint().width(), 34));
    EXPECT_TRUE(roomy.showsTitle);
    EXPECT_NEAR(roomy.picture.left(), 14, 0.5);  // centred: half the padding on each side
    // A little short of room: the title takes padding before it is cut.
    auto tight = button.layoutIn(QSizeF(button.sizeHint().width() - 10, 34));
    // With a title 100 wide the hint is 148. At 138 the picture, gap and title still take 120, so
    // the title stays whole and the padding shrinks from 28 to 18.
    EXPECT_NEAR(tight.title.width(), button.sizeHint().width() - 28 - 14 - 6, 1);
    auto cut = button.layoutIn(QSizeF(button.sizeHint().width() - 30, 34));
    // The padding stops shrinking at 16. At 118, taking off 16, 14 and 6 leaves 82 of the title's
    // 100, so from here on the title itself is cut.
    EXPECT_NEAR(cut.title.width(), button.sizeHint().width() - 30 - 16 - 14 - 6, 0.5);
}

// A button that may wrap keeps its title on one line while it has room;
// narrower, the title breaks between words onto two whole lines and the
// button grows to hold them, down to the width of the longer line; a title
// of one word never breaks.
TEST(VeskButton, AWrappingTitleTakesASecondLineRatherThanBeingCut) {
    VeskButton button("Open recordings folder", Kind::ghost, Size::small);
    button.setSymbol("folder");
    button.setLeadingContent(true);
    button.setWrapsTitle(true);
    const int full = button.sizeHint().width();
    const QFontMetricsF metrics(button.font());
    // The longer of the two lines, the 20 wide leading picture and the gap of 6, rounded up, then
    // the small size's padding of 20.
    const int twoLines = static_cast<int>(std::ceil(
        std::max(metrics.horizontalAdvance("Open recordings"), metrics.horizontalAdvance("folder")) + 20 + 6)) + 20;
    EXPECT_EQ(button.minimumSizeHint().width(), twoLines);
    EXPECT_TRUE(button.hasHeightForWidth());
    EXPECT_EQ(button.heightForWidth(full), 28);
    EXPECT_EQ(button.layoutIn(QSizeF(full, 28)).lines, QStringList{"Open recordings folder"});
    for (int width : {full - 30, twoLines}) {
        const int height = button.heightForWidth(width);
        EXPECT_GT(height, 28);
        // titleCut takes no size and goes by the button's own, unlike layoutIn, so the button must
        // be resized first.
        button.resize(width, height);
        const auto layout = button.layoutIn(QSizeF(width, height));
        EXPECT_EQ(layout.lines, (QStringList{"Open recordings", "folder"})) << width;
        EXPECT_GE(layout.title.top(), 0);
        EXPECT_LE(layout.title.bottom(), height);
        EXPECT_FALSE(button.titleCut()) << width;
    }
    // Narrower than the longer line: cut, and said so.
    button.resize(twoLines - 30, 40);
    EXPECT_TRUE(button.titleCut());

    VeskButton word("Rebuild", Kind::secondary, Size::small);
    word.setWrapsTitle(true);
    // A single word has no place to break, so its least width is not tied to the text: it may
    // shrink to a 28 square, and its height stays that of one line.
    EXPECT_EQ(word.minimumSizeHint(), QSize(28, 28));
    EXPECT_EQ(word.heightForWidth(word.sizeHint().width() - 20), 28);
}

// A row short of room lets its buttons show their pictures alone, in the
// order given, just as far as it must, with each title as the tip; as the
// row widens they take their titles back. A tip of the owner's stays.
TEST(GiveWay, ButtonsShowTheirPicturesAloneOneAfterAnotherAsTheRowNarrows) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A label that may shrink to nothing asks for its whole text all the same.
    auto* title = new TruncatingLabel("A heading that stays whole", &row);
    layout->addWidget(title, 1);
    auto* share = new VeskButton("Share", Kind::ghost, Size::small, &row);
    share->setSymbol("square.and.arrow.up");
    auto* edit = new VeskButton("Edit", Kind::ghost, Size::small, &row);
    edit->setSymbol("pencil");
    edit->setToolTip("Summaries are off");
    layout->addWidget(edit);
    layout->addWidget(share);
    // The order of this list decides who gives way first, not the order in the layout: share
    // stands last in the row but loses its title before edit.
    auto* giving = new GiveWay(&row, {GiveWay::pictureOnly(share), GiveWay::pictureOnly(edit)});
    // The layout's hint leaves out a label that may shrink to nothing, so the heading's full width
    // is added to get the width at which everything is whole.
    const int wide = layout->sizeHint().width() + title->sizeHint().width();
    // Share alone as a picture is 28 wide, so folding it saves the rest of its width. If wide is
    // 400 and share 70, the saving is 42: from 399 down to 358 one step is enough, and 357 needs
    // the second.
    const int oneStep = wide - (share->sizeHint().width() - 28);
    row.show();
    struct Case {
        int width;
        // How many buttons have given way. At 100 it stays at 2, as there is nothing left to give,
        // and the last case checks that both titles come back.
        int taken;
    } cases[] = {{wide, 0}, {wide - 1, 1}, {oneStep, 1}, {oneStep - 1, 2}, {100, 2}, {wide + 40, 0}};
    for (const auto& c : cases) {
        row.resize(c.width, 40);
        // Lets the resize and any layout work it queues finish before the row is read.
        QApplication::processEvents();
        SCOPED_TRACE(c.width);
        // The window system may refuse a width, and the counts below mean nothing at another one.
        ASSERT_EQ(row.width(), c.width);
        EXPECT_EQ(giving->taken(), c.taken);
        EXPECT_EQ(share->isImageOnly(), c.taken >= 1);
        EXPECT_EQ(edit->isImageOnly(), c.taken >= 2);
        EXPECT_EQ(share->toolTip(), c.taken >= 1 ? QString("Share") : QString());
        EXPECT_EQ(edit->toolTip(), "Summaries are off");
    }
}

TEST(VeskButton, PaintsTheFirstStateThatAppliesFromDisabledToHover) {
    const desktopstate::Look light("light");
    // The rows show the order of the states: disabled beats hover and chosen, and chosen beats
    // hover. Pressed and chosen share one background. A ghost button at rest has none.
    struct Case {
        Kind kind;
        bool enabled, down, chosen, hovering;
        const char* background;
        const char* foreground;
    } cases[] = {
        {Kind::primary, true, false, false, false, "171717", "ffffff"},
        {Kind::primary, true, false, false, true, "333333", "ffffff"},
        {Kind::primary, false, false, false, true, "f2f2f2", "8a8a8a"},
        {Kind::secondary, true, false, false, false, "ebebeb", "171717"},
        {Kind::secondary, true, true, false, false, "dfdfdf", "171717"},
        {Kind::ghost, true, false, false, false, "none", "171717"},
        {Kind::ghost, true, false, false, true, "ebebeb", "171717"},
        {Kind::ghost, true, false, true, true, "dfdfdf", "171717"},  // chosen wins over hover
        {Kind::ghost, false, false, true, true, "none", "8a8a8a"},
        {Kind::recording, true, false, false, false, "d92d20", "ffffff"},
        {Kind::recording, true, false, false, true, "b42318", "ffffff"},
    };
    for (const auto& c : cases) {
        // A new button for each case, so no state carries over from the row before.
        VeskButton button("Go", c.kind);
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        button.setChosen(c.chosen);
        hover(&button, c.hovering);
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(hex(button.backgroundColour()), c.background);
        EXPECT_EQ(button.foregroundColour().name().mid(1), c.foreground);
    }
}

TEST(VeskButton, ShowReplacesTitleAndPictureAndKeepsTheKindUnlessGiven) {
    VeskButton button("Start recording", Kind::primary, Size::large);
    button.setSymbol("mic.fill");
    button.show("Stop", QString("stop.fill"), Kind::recording);
    EXPECT_EQ(button.text(), "Stop");
    EXPECT_EQ(button.symbol(), "stop.fill");
    EXPECT_EQ(button.kind(), Kind::recording);
    // The two empty values differ in meaning: no symbol takes the picture away, while no kind
    // keeps the one already set.
    button.show("Stop", std::nullopt, std::nullopt);
    EXPECT_FALSE(button.hasPicture());
    EXPECT_EQ(button.kind(), Kind::recording);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // The click lands in the middle of the button, so the button needs its real size first.
    button.resize(button.sizeHint());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(VeskSwitch, ItsLabelFlipsItOnlyWhileEnabled) {
    VeskSwitch toggle;
    EXPECT_EQ(toggle.sizeHint(), QSize(32, 18));
    QSignalSpy actions(&toggle, &QAbstractButton::clicked);
    // Acts as a press by the user: the state flips and clicked is sent, which a disabled switch
    // must do neither of.
    toggle.toggleFromItsLabel();
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(actions.count(), 1);
    toggle.setEnabled(false);
    toggle.toggleFromItsLabel();
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(actions.count(), 1);
    toggle.setOn(false);  // the owner's own change sends nothing
    EXPECT_EQ(actions.count(), 1);
}

TEST(VeskToggle, SizesToTitleGapAndTrack) {
    VeskToggle toggle("Auto-record meetings");
    int title = static_cast<int>(std::ceil(QFontMetricsF(toggle.font()).horizontalAdvance(toggle.text())));
    // The title, a gap of 12 and the switch's track of 32: a title 130 wide gives 174.
    EXPECT_EQ(toggle.sizeHint(), QSize(title + 12 + 32, 28));
    QSignalSpy actions(&toggle, &QAbstractButton::clicked);
    toggle.resize(toggle.sizeHint());
    // The middle of the control lies on the title, not on the track (87 of 174 in that example),
    // so this also shows that the title can be clicked.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(actions.count(), 1);
}

TEST(VeskButton, EveryKindAndSizeShowsItsTitleWhole) {
    QWidget* page = screenshots::sheet(
        [](QWidget* page) {
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(20, 20, 20, 20);
            column->setSpacing(12);
            for (Size size : {Size::small, Size::regular, Size::large}) {
                auto* row = new QHBoxLayout;
                row->setSpacing(8);
                const char* symbols[] = {"mic.fill", "rectangle.stack", "folder", "stop.fill"};
                // The empty title puts a button with a picture alone on the sheet.
                const char* titles[] = {"Start recording", "Recordings", "", "Stop"};
                Kind kinds[] = {Kind::primary, Kind::secondary, Kind::ghost, Kind::recording};
                for (int i = 0; i < 4; ++i) {
                    auto* b = new VeskButton(titles[i], kinds[i], size, page);
                    b->setSymbol(symbols[i]);
                    // A ghost button at rest paints no background, so it is chosen to make its
                    // shape visible.
                    if (kinds[i] == Kind::ghost) b->setChosen(true);
                    row->addWidget(b);
                }
                auto* disabled = new VeskButton("Disabled", Kind::primary, size, page);
                disabled->setEnabled(false);
                row->addWidget(disabled);
                // Takes up the spare width, so the buttons keep the width they ask for instead of
                // being stretched.
                row->addStretch(1);
                column->addLayout(row);
            }
            auto* toggles = new QHBoxLayout;
            auto* on = new VeskToggle("Live transcript", page);
            on->setOn(true);
            toggles->addWidget(on);
            toggles->addWidget(new VeskToggle("Auto-record meetings", page));
            auto* sw = new VeskSwitch(page);
            sw->setOn(true);
            toggles->addWidget(sw);
            auto* off = new VeskSwitch(page);
            off->setEnabled(false);
            toggles->addWidget(off);
            toggles->addStretch(1);
            column->addLayout(toggles);
        },
        640);
    screenshots::checkBothLooks(page, "controls-buttons");
    // The page has no other owner here, so the test deletes it once both looks are checked.
    delete page;
}

TEST(VeskButton, ShowsAFocusRingOnlyWhenTheKeyboardMovedTheFocus) {
    QWidget window;
    auto* button = new VeskButton("Record", Kind::secondary, Size::regular, &window);
    auto* other = new VeskButton("Other", Kind::secondary, Size::regular, &window);
    other->move(0, 50);
    button->resize(button->sizeHint());
    window.show();
    // A widget has keyboard focus only in the active window; without this the hasFocus check below
    // would fail.
    QApplication::setActiveWindow(&window);
    QImage plain = button->grab().toImage();
    button->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(button->grab().toImage(), plain);
    // The focus has to go elsewhere first: setting it on the button that already has it would send
    // no focus event, and the Tab reason would never arrive.
    other->setFocus(Qt::MouseFocusReason);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_NE(button->grab().toImage(), plain);
}
