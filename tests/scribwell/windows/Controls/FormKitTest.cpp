/*
 * Builds single pieces of the setup forms, drives them with simulated clicks and keys, and reads
 * back their texts, colours and geometry. Widgets are shown and the event queue is run before
 * sizes are read, because layouts settle through posted events. The choice card tests share a
 * fixture that writes down the ids the group reports, so they can tell a choice made by a person
 * from one made in code. The closing test puts rows, access rows and cards together on one page
 * and hands it to the screenshot checks in both looks.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "Screenshots.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskSwitch.h"

using namespace scribwell;
using State = AccessRow::State;

namespace {
// The font is set before anyone asks for the size hint, which depends on it: the row test adds
// that hint into the height it expects.
QLabel* titleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(SetupLayout::titleFont());
    return label;
}

// Handling one round of events can post more, such as a layout request after a show, so a few
// rounds run before geometry is read.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}
}  // namespace

// The first row has no picture, detail or controls, so its minimum height decides; the second has
// three lines of detail, so its text decides.
TEST(SetupLayout, RowsKeepTheirMinimumAndGrowWithTheirDetail) {
    std::unique_ptr<QWidget> plain(SetupLayout::row(nullptr, std::nullopt, titleLabel("Language"), nullptr, {}));
    // The row gets exactly the height it asks for, which makes the check below one of its own
    // hint.
    plain->resize(400, plain->sizeHint().height());
    plain->show();
    settle();
    EXPECT_EQ(plain->height(), 44);

    QLabel* detail = SetupLayout::detail("One line.\nTwo lines.\nThree lines.", 3, 300);
    std::unique_ptr<QWidget> tall(SetupLayout::row(nullptr, QString("mic.fill"), titleLabel("Microphone"), detail, {}));
    tall->show();
    settle();
    // Title, a gap of 2 and the detail make up the text block, and the row adds 26 around it. With
    // a title of 16 and a detail of 42 the block is 60, and heights from 86 to 90 pass; the 4
    // spare pixels allow for rounding in the layout.
    int text = titleLabel("Microphone")->sizeHint().height() + 2 + detail->sizeHint().height();
    EXPECT_GE(tall->height(), text + 26);
    EXPECT_LE(tall->height(), text + 26 + 4);
}

// The state goes off, on, off, and then stays off while the switch is disabled; the click count
// goes 1, 2 and stays 2.
TEST(SetupLayout, ClickingARowsTitleFlipsItsSwitchOnceAndNeverWhenDisabled) {
    auto* toggle = new VeskSwitch;
    QLabel* title = titleLabel("Summaries");
    QLabel* detail = SetupLayout::detail("Write a summary after each meeting", 2, 300);
    std::unique_ptr<QWidget> row(SetupLayout::row(nullptr, std::nullopt, title, detail, {toggle}));
    row->show();
    settle();
    // Nothing here names the switch: the row passes on the texts of its title and detail, so that
    // a screen reader can say what the switch is for.
    EXPECT_EQ(toggle->accessibleName(), "Summaries");
    EXPECT_EQ(toggle->accessibleDescription(), "Write a summary after each meeting");
    // The spy counts clicks besides the state, because a click that arrived twice would flip the
    // switch back and look like no click at all.
    QSignalSpy actions(toggle, &QAbstractButton::clicked);
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(actions.count(), 1);
    QTest::mouseClick(detail, Qt::LeftButton);
    EXPECT_FALSE(toggle->isOn());
    toggle->setEnabled(false);
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(actions.count(), 2);
    // The switch sits at the right edge of the row.
    EXPECT_EQ(toggle->geometry().right(), row->width() - 14 - 1);
}

// Lines go between views, not around them: one view gets none and three views get two.
TEST(SetupLayout, BoxesSplitTheirViewsWithHairlinesAndLinksCarryAnArrow) {
    std::unique_ptr<Box> one(SetupLayout::box({new QWidget}));
    EXPECT_EQ(one->findChildren<Hairline*>().size(), 0);
    std::unique_ptr<Box> three(SetupLayout::box({new QWidget, new QWidget, new QWidget}));
    EXPECT_EQ(three->findChildren<Hairline*>().size(), 2);

    int clicks = 0;
    std::unique_ptr<QPushButton> link(SetupLayout::link("Get a key", "setup.key-link", [&] { ++clicks; }));
    // The caller gives the bare title and the link adds a space and the arrow itself.
    EXPECT_EQ(link->text(), QString("Get a key \u2197"));
    EXPECT_EQ(link->objectName(), "setup.key-link");
    EXPECT_EQ(link->font().pixelSize(), 11);
    EXPECT_EQ(link->palette().color(QPalette::ButtonText), Brand::accent.on(link.get()));
    link->click();
    EXPECT_EQ(clicks, 1);

    std::unique_ptr<VeskButton> action(SetupLayout::actionButton("Check", nullptr));
    EXPECT_EQ(action->kind(), VeskButton::Kind::secondary);
    EXPECT_EQ(action->size(), VeskButton::Size::small);
}

// One row goes through the states in turn, so an update must also undo what the state before it
// showed or hid.
TEST(AccessRow, ShowsEachStateWithItsMarkNoteAndButton) {
    AccessRow row("Microphone", "Vesk records your voice.", "Check", "works", false);
    // The button's name is the row's identifier with ".action" added. An empty identifier clears
    // the name instead of leaving a bare ".action".
    row.setIdentifier("access.system-audio");
    EXPECT_EQ(row.button()->objectName(), "access.system-audio.action");
    row.setIdentifier("");
    EXPECT_EQ(row.button()->objectName(), "");

    // With access granted there is nothing left to explain or press, so the detail and the button
    // give way to the note.
    row.update(State::granted);
    EXPECT_EQ(row.markSymbol(), "checkmark.circle");
    EXPECT_TRUE(row.detail()->isHidden());
    EXPECT_TRUE(row.button()->isHidden());
    EXPECT_EQ(row.note()->text(), "works");
    EXPECT_FALSE(row.note()->isHidden());

    row.update(State::denied);
    EXPECT_EQ(row.markSymbol(), "exclamationmark.circle");
    EXPECT_EQ(row.button()->title(), "Open Settings");
    EXPECT_TRUE(row.button()->isEnabled());
    EXPECT_FALSE(row.button()->isHidden());
    // The row's title is part of the spoken name, since several rows can show a button with the
    // same words.
    EXPECT_EQ(row.button()->accessibleName(), QString("Open Settings \u2014 Microphone"));
    EXPECT_TRUE(row.note()->isHidden());
    EXPECT_FALSE(row.detail()->isHidden());

    row.update(State::notAsked);
    EXPECT_TRUE(row.note()->isHidden());  // a required row has no note
    AccessRow optional("Calendar", "", "Allow", "", true);
    optional.update(State::unknown);
    EXPECT_EQ(optional.note()->text(), "optional");
    EXPECT_TRUE(optional.detail()->isHidden());  // empty detail
    {
        // The language holds until the closing brace. The row is updated inside it because the
        // button's title is looked up during the update.
        interface_language::Scope russian(InterfaceLanguage::russian);
        row.update(State::denied);
        EXPECT_EQ(row.button()->title(), "Открыть настройки");
    }
    // Texts passed with the update win over the state's defaults: the detail and the button,
    // hidden by a plain granted update above, are now shown.
    row.update(State::granted, QString("Granted to the sound server"), QString("ok"), QString("Test"));
    EXPECT_FALSE(row.detail()->isHidden());
    EXPECT_FALSE(row.button()->isHidden());
    EXPECT_EQ(row.note()->text(), "ok");
}

// Attention colours the row without changing its state. Taking it away restores the colours at
// once, while the mark waits for an update to draw it from the state again.
TEST(AccessRow, AttentionLiesOverTheStateUntilTheNextUpdate) {
    AccessRow row("Microphone", "Needed for every recording.", "Open", "", false);
    row.update(State::granted);
    QTest::mouseClick(row.button(), Qt::LeftButton);  // no handler: nothing happens
    int acted = 0;
    row.onAct = [&] { ++acted; };
    // The granted state hid the button, so it is brought back before it is pressed.
    row.button()->show();
    row.button()->click();
    EXPECT_EQ(acted, 1);

    row.setAttention(true);
    EXPECT_EQ(row.markSymbol(), "exclamationmark.circle");
    EXPECT_EQ(row.title()->palette().color(QPalette::WindowText), Brand::warning.on(&row));
    EXPECT_EQ(row.background(), Brand::warningSoft.on(&row));
    row.setAttention(false);
    EXPECT_EQ(row.markSymbol(), "exclamationmark.circle");  // until the next update
    EXPECT_EQ(row.title()->palette().color(QPalette::WindowText), Brand::ink.on(&row));
    EXPECT_EQ(row.background().alpha(), 0);
    row.update(State::granted);
    EXPECT_EQ(row.markSymbol(), "checkmark.circle");
}

namespace {
// Three cards in a shown window, the first with a text field inside, joined in one group. The
// callback keeps the address of this object, which holds good because the widget member prevents
// copying and moving.
struct Cards {
    QWidget window;
    // Declared after the window and so destroyed before it: the group is gone by the time the
    // window deletes the cards.
    ChoiceGroup group;
    std::vector<ChoiceCard*> cards;
    VeskField* field = nullptr;
    // The ids the group reported, in order, repeats included.
    QStringList changes;
    Cards() {
        auto* column = new QVBoxLayout(&window);
        field = new VeskField;
        cards.push_back(new ChoiceCard("device", "On this computer", "Private and free.", {field}, false));
        cards.push_back(new ChoiceCard("cloud", "Cloud", "Faster, needs a key.", {}, false));
        cards.push_back(new ChoiceCard("server", "Own server", "Any compatible server.", {}, false));
        // Adding a card to the layout makes it a child of the window, which then owns it.
        for (auto* card : cards) column->addWidget(card);
        group.adopt(cards);
        group.onChange = [this](const QString& id) { changes << id; };
        window.resize(360, 400);
        window.show();
        settle();
    }
};
}  // namespace

TEST(ChoiceCard, ClicksOnTextChooseTheCardButNotOnItsControls) {
    Cards c;
    EXPECT_EQ(c.cards[0]->objectName(), "choice.device");
    QTest::mouseClick(c.cards[1]->detailLabel(), Qt::LeftButton);
    EXPECT_EQ(c.changes, QStringList{"cloud"});
    EXPECT_TRUE(c.cards[1]->isSelected());
    EXPECT_EQ(c.cards[1]->radioSymbol(), "largecircle.fill.circle");
    EXPECT_EQ(c.cards[1]->borderWidth(), 1.5);
    // The field lies inside the first card, yet a click on it belongs to the field: the list keeps
    // its single entry.
    QTest::mouseClick(c.field, Qt::LeftButton);
    EXPECT_EQ(c.changes, QStringList{"cloud"});
    // Selecting in code changes the cards without calling onChange, so the list still holds one
    // entry after the choice is cleared.
    c.group.select(std::nullopt);
    for (auto* card : c.cards) EXPECT_FALSE(card->isSelected());
    EXPECT_EQ(c.changes.size(), 1);
    c.group.select(QString("server"));
    EXPECT_TRUE(c.group.card("server")->isSelected());
    EXPECT_EQ(c.group.card("nothing"), nullptr);
}

TEST(ChoiceCard, KeysChooseAndArrowsSkipCardsThatCannotBeChosen) {
    Cards c;
    // With the middle card barred, one press of Right on the first card must land on the third,
    // and both choice and focus go there.
    c.cards[1]->setAcceptsSelection(false);
    c.cards[0]->setFocus();
    QTest::keyClick(c.cards[0], Qt::Key_Right);
    EXPECT_EQ(c.changes, QStringList{"server"});
    EXPECT_TRUE(c.cards[2]->hasFocus());
    QTest::keyClick(c.cards[2], Qt::Key_Right);  // no wrap-around
    QTest::keyClick(c.cards[0], Qt::Key_Left);
    EXPECT_EQ(c.changes, QStringList{"server"});
    // Space and Return choose the card that receives them, so the list grows from server to
    // server, device, server.
    QTest::keyClick(c.cards[0], Qt::Key_Space);
    QTest::keyClick(c.cards[2], Qt::Key_Return);
    EXPECT_EQ(c.changes, (QStringList{"server", "device", "server"}));
    // Neither the key nor the click may add a fourth entry.
    QTest::keyClick(c.cards[1], Qt::Key_Return);  // not choosable: passed on
    QTest::mouseClick(c.cards[1]->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(c.changes.size(), 3);
}

// The colour depends on two things: whether the card is chosen and whether it works. A card that
// is not chosen shows its status muted, even when the text tells of a problem.
TEST(ChoiceCard, StatusTakesTheColourOfWorkingOrOfAProblem) {
    Cards c;
    ChoiceCard* card = c.cards[1];
    card->setStatus("The key was refused");
    EXPECT_FALSE(card->statusLabel()->isHidden());
    EXPECT_EQ(card->statusColour(), Brand::sub.on(card));
    c.group.select(QString("cloud"));
    EXPECT_EQ(card->statusLabel()->palette().color(QPalette::WindowText), Brand::warning.on(card));
    // The flag is set before the status, so that the label takes its colour from the new value.
    card->works = true;
    card->setStatus("Works");
    EXPECT_EQ(card->statusLabel()->palette().color(QPalette::WindowText), Brand::good.on(card));
    card->setStatus("");
    EXPECT_TRUE(card->statusLabel()->isHidden());
}

TEST(ChoiceCard, ReadsAsARadioButtonToAssistiveTechnology) {
    Cards c;
    c.cards[0]->setStatus("Model not downloaded");
    c.group.select(QString("device"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.cards[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::RadioButton);
    EXPECT_EQ(a->text(QAccessible::Name), "On this computer");
    EXPECT_EQ(a->text(QAccessible::Value), "1");
    // The description joins detail and status with a full stop and a space; the detail ends in a
    // full stop of its own, hence the two in a row.
    EXPECT_EQ(a->text(QAccessible::Description), "Private and free.. Model not downloaded");
    EXPECT_TRUE(a->state().checked);
    QAccessibleInterface* b = QAccessible::queryAccessibleInterface(c.cards[2]);
    // Pressing through the accessibility interface counts as a person's choice and is reported.
    // The earlier selection of device came from code and left no entry.
    b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(c.changes, QStringList{"server"});
}

// Covers the pieces side by side in their differing states, where a text that fits alone may be
// cut or overlap a neighbour.
TEST(FormKit, SectionsRowsAndCardsLayOutWithinThePage) {
    QWidget* page = screenshots::sheet(
        [](QWidget* page) {
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(18);
            auto* live = new VeskSwitch;
            live->setOn(true);
            auto* rows = SetupLayout::box(
                {SetupLayout::row(nullptr, QString("mic.fill"), titleLabel("Live transcript"),
                                  SetupLayout::detail("Shows what is said while the meeting records.", 2, 360), {live}),
                 SetupLayout::row(nullptr, QString("folder"), titleLabel("Recordings folder"), nullptr,
                                  {SetupLayout::actionButton("Choose…", nullptr)})});
            column->addWidget(SetupLayout::section("Recording", nullptr, rows));
            auto* mic = new AccessRow("Microphone", "Vesk records your side of the call.", "Check again", "works", false);
            mic->update(State::granted);
            auto* audio = new AccessRow("System audio", "The other side of the call comes from the speakers.", "Test", "",
                                        false);
            audio->update(State::denied);
            // Attention comes after the update, because an update draws the mark from the state
            // again.
            audio->setAttention(true);
            auto* calendar = new AccessRow("Calendar", "Names recordings after your meetings.", "Choose folder", "", true);
            calendar->update(State::notAsked);
            column->addWidget(SetupLayout::section("Access", nullptr, SetupLayout::box({mic, audio, calendar})));
            auto* group = new ChoiceGroup(page);
            auto* device = new ChoiceCard("device", "On this computer", "Private, free, works offline.", {}, false);
            auto* cloud = new ChoiceCard("cloud", "Cloud service", "Fast; needs an API key.",
                                         {new VeskField, SetupLayout::link("Get a key", "choice.cloud.link", nullptr)},
                                         false);
            auto* compact = new ChoiceCard("none", "No summaries", "Only the transcript is written.", {}, true);
            group->adopt({device, cloud, compact});
            // The chosen card carries a problem and the other one works, so the page shows both
            // status colours.
            group->select(QString("cloud"));
            cloud->setStatus("The key was refused (401)");
            device->works = true;
            device->setStatus("Model ready");
            auto* cards = new QWidget;
            auto* grid = new QHBoxLayout(cards);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(10);
            // Equal stretch gives both cards the same share of the width, which leaves their texts
            // less room than a full row would.
            grid->addWidget(device, 1);
            grid->addWidget(cloud, 1);
            column->addWidget(SetupLayout::section("Transcription", nullptr, SetupLayout::group({cards, compact}, 10)));
        },
        560);
    screenshots::checkBothLooks(page, "controls-form-kit");
    // The page has no parent, so the test deletes it, and its children and the group go with it.
    // Layout failures are recorded without ending the test, so this line is still reached.
    delete page;
}
