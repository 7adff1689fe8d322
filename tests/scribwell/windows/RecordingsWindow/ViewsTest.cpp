// The recordings window's views on their own: sidebar, lists, pages,
// calendar and folder tree.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskOutlineView.h"
#include "scribwell/windows/RecordingsWindow/RecordingCalendarView.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingRowView.h"
#include "scribwell/windows/RecordingsWindow/RecordingsFolderPage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsSidebar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using fixtures::at;
using fixtures::item;
using fixtures::settle;
using Section = RecordingsSidebar::Section;
using Scope = RecordingFilter::Scope;
using Kind = RecordingsTree::Node::Kind;
using Span = RecordingCalendarView::Span;
using Mode = RecordingsHomePage::Mode;

namespace {
QString rowText(RowTable& list, int row) {
    auto* view = list.rowView(row);
    if (!view) return "(not built)";
    auto* label = view->findChild<QLabel*>(QStringLiteral("meeting-words"));
    return label ? label->text() : QString();
}

// A home of its own, so the configuration read by the pages is the test's.
struct OwnHome {
    testsupport::TempHome home;
    void config(const std::string& json) const { home.write(".config/vesk-scribwell/config.json", json); }
};
}  // namespace

TEST(RecordingsSidebar, ReportsWhatTheUserDoesAndShowsWhatItIsTold) {
    RecordingsSidebar sidebar({});
    std::vector<Section> chosen;
    std::vector<QString> searches;
    int records = 0;
    sidebar.onSelect = [&](Section s) { chosen.push_back(s); };
    sidebar.onSearch = [&](const QString& text) { searches.push_back(text); };
    sidebar.onRecord = [&] { ++records; };
    // A new sidebar: Library chosen, "Start recording", no update row.
    EXPECT_TRUE(sidebar.row(Section::library)->isChosen());
    EXPECT_EQ(sidebar.record()->title(), "Start recording");
    EXPECT_FALSE(sidebar.updateRow()->isVisibleTo(&sidebar));
    // An empty footer leaves only the plan note.
    EXPECT_EQ(sidebar.footerStack()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    // Clicking the section already shown still reports it; the mark changes only when told.
    sidebar.row(Section::library)->click();
    sidebar.row(Section::home)->click();
    EXPECT_EQ(chosen, (std::vector<Section>{Section::library, Section::home}));
    EXPECT_TRUE(sidebar.row(Section::library)->isChosen());
    sidebar.setSection(Section::home);
    EXPECT_TRUE(sidebar.row(Section::home)->isChosen());
    EXPECT_FALSE(sidebar.row(Section::library)->isChosen());

    // Typing reports after a pause; Return at once; the clear button reports "".
    QTest::keyClicks(sidebar.search(), "acme");
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(testbus::waitUntil([&] { return !searches.empty(); }));
    EXPECT_EQ(searches.back(), "acme");
    QTest::keyClick(sidebar.search(), Qt::Key_Return);
    EXPECT_EQ(searches.size(), 2u);
    QTest::keyClick(sidebar.search(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(sidebar.search(), Qt::Key_Backspace);
    EXPECT_EQ(searches.back(), "");

    sidebar.record()->click();
    EXPECT_EQ(records, 1);
    sidebar.setRecording(true);
    sidebar.setRecording(true);
    EXPECT_EQ(sidebar.record()->title(), "Stop recording");
    EXPECT_EQ(sidebar.record()->symbol(), "stop.fill");
    EXPECT_EQ(sidebar.record()->kind(), VeskButton::Kind::recording);

    sidebar.setUpdateReady(std::string("2.4.0"));
    EXPECT_TRUE(sidebar.updateRow()->isVisibleTo(&sidebar));
    EXPECT_EQ(sidebar.updateRow()->toolTip(), "Version 2.4.0 is ready");
    sidebar.setUpdateReady(std::nullopt);
    EXPECT_FALSE(sidebar.updateRow()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.updateRow()->toolTip().isEmpty());
}

TEST(RecordingsFolderPage, RowsOfAPlace) {
    RecordingsFolderPage page;
    page.resize(700, 600);
    page.show();
    std::vector<RecordingFilter::Scope> opened;
    std::vector<std::string> menus;
    page.onOpenFolder = [&](const Scope& s) { opened.push_back(s); };
    page.folderMenu = [&](const std::string& path) {
        menus.push_back(path);
        auto menu = std::make_shared<QMenu>();
        menu->addAction(QString::fromStdString(path));
        return menu;
    };
    // The whole library empty: no rows at all, and the first text.
    page.update("My files", {}, 0, {});
    EXPECT_EQ(page.list()->count(), 0);
    EXPECT_TRUE(page.emptyLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.emptyLabel()->text(), RecordingsFolderPage::emptyLibraryText());
    // No recording without a folder but a sub-folder: the "No folder" row with 0, then the folder by its last name.
    page.update("My files", {"Clients/Acme"}, 0, {});
    settle();
    ASSERT_EQ(page.list()->count(), 2);
    EXPECT_EQ(rowText(*page.list(), 0), "No folder");
    EXPECT_EQ(rowText(*page.list(), 1), "Acme");
    EXPECT_FALSE(page.emptyLabel()->isVisibleTo(&page));
    EXPECT_FALSE(page.list()->rows()[0].menu);
    ASSERT_TRUE(page.list()->rows()[1].menu);
    // The menu is made when it opens, not with the row.
    EXPECT_TRUE(menus.empty());
    auto opening = page.list()->rows()[1].menu();
    ASSERT_TRUE(opening);
    EXPECT_EQ(menus, (std::vector<std::string>{"Clients/Acme"}));
    page.list()->choose(1);
    page.list()->choose(0);
    EXPECT_EQ(opened, (std::vector<Scope>{Scope::project("Clients/Acme"), Scope::unfiled()}));
    // A place with nothing in it.
    page.update("Acme", {}, std::nullopt, {});
    EXPECT_EQ(page.emptyLabel()->text(), RecordingsFolderPage::emptyPlaceText());
    // "No folder" itself lists its recordings without a "No folder" row.
    auto undated = item("2025.03.04-1000 notes");
    auto estimated = item("2025.03.04-1100 phone", "2025-03-04T10:00:00Z", 75);
    estimated.startedIsApproximate = true;
    estimated.title = "Phone memo";
    page.update("No folder", {}, std::nullopt, {undated, estimated});
    settle();
    ASSERT_EQ(page.list()->count(), 2);
    EXPECT_EQ(rowText(*page.list(), 0), "2025.03.04-1000 notes");
    auto texts = [&](int row) {
        QStringList out;
        for (auto* l : page.list()->rowView(row)->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(texts(0).contains(""));  // no duration, no date
    EXPECT_TRUE(texts(1).contains("01:15"));
    EXPECT_TRUE(texts(1).contains("≈ 4 Mar, 11:00"));
}

TEST(RecordingsHomePage, AgendaRowsGroupByDayAndListRowsShowTheLength) {
    OwnHome home;
    home.config(R"({"auto_record": {"enabled": false}})");
    RecordingsHomePage page;
    page.resize(800, 700);
    page.show();
    auto today1 = item("a", fixtures::localTime(0, 10, 0), 1800), today2 = item("b", fixtures::localTime(0, 9, 0), 600);
    auto yesterday = item("c", fixtures::localTime(1, 15, 0), 3600);
    yesterday.project = "Clients/Acme";
    auto undated = item("d");
    page.items = {today1, today2, undated, yesterday};
    page.redraw();
    const auto& rows = page.list()->rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].height + rows[0].heading, 54 + 28);
    EXPECT_EQ(rows[1].heading, 0);
    EXPECT_EQ(rows[2].heading, 0);  // no start: no heading
    EXPECT_EQ(rows[3].heading, 28);  // its predecessor has no start
    EXPECT_FALSE(page.nothingYet()->isVisibleTo(&page));
    settle();
    auto labels = [&](int row) {
        QStringList out;
        for (auto* l : page.list()->rowView(row)->findChildren<QLabel*>()) out << l->text();
        return out;
    };
    EXPECT_TRUE(labels(0).contains("Today"));
    EXPECT_TRUE(labels(3).contains("Yesterday"));
    EXPECT_TRUE(labels(3).contains("15:00 – 16:00"));
    EXPECT_TRUE(labels(3).contains("Acme"));

    page.setMode(Mode::list);
    EXPECT_EQ(page.list()->rows()[0].heading, 0);
    settle();
    EXPECT_TRUE(labels(3).contains("1:00:00 · Acme"));

    // The calendar modes hide the list part and show the recordings in the calendar.
    page.setMode(Mode::week);
    EXPECT_FALSE(page.listPart()->isVisibleTo(&page));
    EXPECT_TRUE(page.calendar()->isVisibleTo(&page));
    EXPECT_EQ(page.calendar()->span(), Span::week);
    page.setMode(Mode::agenda);
    EXPECT_TRUE(page.listPart()->isVisibleTo(&page));

    // Clicking a row opens it, again and again: the list keeps no selection.
    std::vector<std::string> opened;
    page.onOpen = [&](const SessionInventory::Item& i) { opened.push_back(i.name); };
    page.list()->choose(1);
    page.list()->choose(1);
    EXPECT_EQ(opened, (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(page.list()->selectedRow(), -1);
}

TEST(RecordingsHomePage, HintFollowsTheAutomaticRecordingSettings) {
    OwnHome home;
    RecordingsHomePage page;
    page.show();
    home.config(R"({"auto_record": {"enabled": false, "ask_first": true}})");
    page.redraw();
    EXPECT_TRUE(page.nothingYet()->isVisibleTo(&page));
    EXPECT_TRUE(page.heading()->isVisibleTo(&page));
    EXPECT_EQ(page.nothingYet()->text(),
              "Press Start recording when a meeting begins. Vesk stays in the tray, so this window can be closed.");
    home.config(R"({"auto_record": {"enabled": true, "ask_first": true}})");
    page.redraw();
    EXPECT_TRUE(page.nothingYet()->text().startsWith("When a call starts, an offer to record it appears at the top right."));
    home.config(R"({"auto_record": {"enabled": true, "ask_first": false}})");
    page.redraw();
    EXPECT_TRUE(page.nothingYet()->text().startsWith("When a call starts, recording starts by itself."));
    EXPECT_FALSE(page.upcoming()->isVisibleTo(&page));  // no meetings: no block, heading included
}

TEST(RecordingsHomePage, UpcomingMeetingsUnfoldOneBriefAtATime) {
    OwnHome home;
    RecordingsWindowPieces pieces;
    int briefs = 0;
    std::string summaryState = "pending";
    pieces.brief = [&](const UpcomingMeeting& meeting, const std::vector<SessionInventory::Item>&) {
        ++briefs;
        UpcomingBrief brief;
        brief.fingerprint = meeting.title + "/" + summaryState;
        brief.panel = [title = meeting.title](std::function<void(const std::filesystem::path&)> open) {
            auto* label = new QLabel(QString::fromStdString("Brief of " + title));
            label->setObjectName(QStringLiteral("brief"));
            return label;
        };
        return std::optional<UpcomingBrief>(brief);
    };
    RecordingsHomePage page(pieces);
    page.show();
    page.meetings = {{"Sync", at("2025-03-05T09:00:00Z"), at("2025-03-05T09:30:00Z"), "Work", {}, {}},
                     {"Review", at("2025-03-05T11:00:00Z"), at("2025-03-05T12:00:00Z"), "Work", {}, {}}};
    page.redraw();
    EXPECT_TRUE(page.upcoming()->isVisibleTo(&page));
    EXPECT_EQ(page.upcoming()->findChildren<QWidget*>(QStringLiteral("upcoming.row")).size(), 2);
    EXPECT_FALSE(page.upcoming()->findChild<QLabel*>(QStringLiteral("brief")));
    int drawings = page.upcomingDrawings();

    page.toggleUpcoming(0);
    auto brief = [&] {
        auto* label = page.upcoming()->findChild<QLabel*>(QStringLiteral("brief"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(brief(), "Brief of Sync");
    page.toggleUpcoming(1);
    EXPECT_EQ(brief(), "Brief of Review");
    // The same meetings and brief: the block is left as it is.
    drawings = page.upcomingDrawings();
    page.redraw();
    EXPECT_EQ(page.upcomingDrawings(), drawings);
    // A brief that changed is drawn again.
    summaryState = "done";
    page.redraw();
    EXPECT_EQ(page.upcomingDrawings(), drawings + 1);
    page.toggleUpcoming(1);
    EXPECT_TRUE(brief().isEmpty());
    page.toggleUpcoming(7);  // no such meeting
    EXPECT_FALSE(page.openMeeting);
    EXPECT_GE(briefs, 3);
}

// The brief of a meeting over the library: the people other than the user,
// the earlier meeting of the same people, and its summary only once done.
TEST(RecordingsHomePage, TheBriefComesFromTheLibrary) {
    testsupport::TempDir home;
    const auto root = home.path() / "Recordings";
    const std::string people = R"(,"calendar":{"title":"Sync","attendees":["bob@example.test","carol@example.test"]})";
    fixtures::write(root, {"2025.03.03-1000 summarised", "Sync", "2025-03-03T10:00:00Z", 1800, std::nullopt, true, 2, true,
                           std::nullopt, people});
    fixtures::write(root, {"2025.03.04-1000 pending", "Sync", "2025-03-04T10:00:00Z", 1800, std::nullopt, false, 2, false,
                           std::nullopt, people});
    auto items = SessionInventory::scan(root);
    UpcomingMeeting meeting{"Sync",
                            at("2025-03-05T10:00:00Z"),
                            at("2025-03-05T10:30:00Z"),
                            "Work",
                            {{"Ann", "ann@example.test"}, {"Bob", "bob@example.test"}, {std::nullopt, "carol@example.test"}},
                            {"ann@example.test"}};
    const auto now = at("2025-03-05T09:00:00Z");
    auto find = [&](const std::string& name) -> SessionInventory::Item& {
        for (auto& i : items)
            if (i.name == name) return i;
        throw std::runtime_error(name);
    };

    // The newest meeting of the same people has no summary yet.
    auto brief = RecordingsHomePage::brief(meeting, items, now);
    EXPECT_EQ(brief.people, (std::vector<std::string>{"Bob", "carol@example.test"}));
    ASSERT_TRUE(brief.match);
    EXPECT_EQ(brief.match->recording.dir, root / "2025.03.04-1000 pending");
    EXPECT_EQ(brief.match->reason, MeetingPrep::Match::Reason::samePeople);
    EXPECT_FALSE(brief.hasSummary);
    EXPECT_TRUE(brief.sections.empty());

    // One still recording (no length yet) is no earlier meeting.
    find("2025.03.04-1000 pending").duration.reset();
    brief = RecordingsHomePage::brief(meeting, items, now);
    ASSERT_TRUE(brief.match);
    EXPECT_EQ(brief.match->recording.dir, root / "2025.03.03-1000 summarised");
    EXPECT_TRUE(brief.hasSummary);
    ASSERT_EQ(brief.sections.size(), 1u);
    EXPECT_EQ(brief.sections[0].lines, (std::vector<std::string>{"Ship the plan on Friday."}));

    // A summary that is not done is not read, even if the file is there.
    find("2025.03.03-1000 summarised").summary = SessionInventory::Step::pending();
    brief = RecordingsHomePage::brief(meeting, items, now);
    EXPECT_FALSE(brief.hasSummary);
    EXPECT_TRUE(brief.sections.empty());
}

TEST(RecordingCalendarView, PlacesRecordingsOnTheGrid) {
    RecordingCalendarView view;
    view.resize(56 + 7 * 100 + 20, 600);
    view.show();
    view.setAnchor(at("2025-03-05T12:00:00Z"));  // the week of 3 to 9 March
    auto midnight = item("m", "2025-03-03T23:00:00Z", 5400);  // Tuesday 00:00, 90 minutes
    auto noon = item("n", "2025-03-04T11:00:00Z", 300);      // Tuesday 12:00, 5 minutes
    auto none = item("x");
    std::vector<SessionInventory::Item> items{midnight, noon, none};
    view.update(Span::week, items);
    settle();
    auto buttons = view.buttons();
    ASSERT_EQ(buttons.size(), 2u);
    qreal column = (view.canvas()->width() - RecordingCalendarView::gutter) / 7;
    EXPECT_EQ(buttons[0]->geometry().top(), 8);
    EXPECT_EQ(buttons[0]->geometry().height(), 69);
    EXPECT_EQ(buttons[1]->geometry().top(), 560);
    EXPECT_EQ(buttons[1]->geometry().height(), 18);
    EXPECT_NEAR(buttons[0]->geometry().left(), 56 + column * 1 + 2, 1);
    EXPECT_EQ(view.titleLabel()->text(), "3 Mar – 9 Mar 2025");
    // The first update scrolls to the morning.
    EXPECT_EQ(view.scroller()->verticalScrollBar()->value(), 344);

    // A month: three on one day give two buttons and "+1".
    auto third = item("t", "2025-03-04T15:00:00Z", 600);
    items.push_back(third);
    view.update(Span::month, items);
    settle();
    ASSERT_EQ(view.buttons().size(), 2u);
    ASSERT_EQ(view.overflowLabels().size(), 1u);
    EXPECT_EQ(view.overflowLabels()[0]->text(), "+1");
    qreal cellHeight = view.canvas()->height() / 6.0;
    int day = 8;  // Tuesday 4 March is the ninth cell from Monday 24 February
    EXPECT_NEAR(view.buttons()[0]->geometry().top(), cellHeight * (day / 7) + 24, 1);
    EXPECT_NEAR(view.buttons()[1]->geometry().top(), cellHeight * (day / 7) + 44, 1);
    EXPECT_NEAR(view.overflowLabels()[0]->y(), cellHeight * (day / 7) + 66, 1);
    EXPECT_EQ(view.titleLabel()->text(), "March 2025");

    // Earlier moves a calendar month: from 31 March to the end of February.
    view.setAnchor(at("2025-03-31T10:00:00Z"));
    view.update(Span::month, items);
    view.previousClicked();
    EXPECT_EQ(view.titleLabel()->text(), "February 2025");
    std::vector<std::string> opened;
    view.onOpen = [&](const SessionInventory::Item& i) { opened.push_back(i.name); };
    view.update(Span::week, {noon});
    view.todayClicked();
    view.setAnchor(at("2025-03-05T12:00:00Z"));
    view.update(Span::week, {noon});
    ASSERT_EQ(view.buttons().size(), 1u);
    view.buttons()[0]->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"n"}));

    interface_language::Scope russian(InterfaceLanguage::russian);
    view.update(Span::month, {});
    EXPECT_TRUE(view.titleLabel()->text().startsWith("Март 2025"));
}

// Recordings that overlap in time stand side by side in their day's column;
// one that overlaps nothing keeps the whole column.
TEST(RecordingCalendarView, OverlappingRecordingsShareTheirDayColumn) {
    RecordingCalendarView view;
    view.resize(56 + 7 * 100 + 20, 600);
    view.show();
    view.setAnchor(at("2025-03-05T12:00:00Z"));
    // Tuesday 4 March, local time: 10:00-11:00 and 10:00-10:30 start
    // together, 10:45-11:15 overlaps the first only, 12:00 stands alone.
    // Wednesday: a 5-minute one at 9:00 and one at 9:10 overlap on the grid
    // (a button is at least 18 pixels tall).
    std::vector<SessionInventory::Item> items{
        item("a", "2025-03-04T09:00:00Z", 3600), item("b", "2025-03-04T09:00:00Z", 1800),
        item("c", "2025-03-04T09:45:00Z", 1800), item("d", "2025-03-04T11:00:00Z", 1800),
        item("e", "2025-03-05T08:00:00Z", 300),  item("f", "2025-03-05T08:10:00Z", 300)};
    for (Span span : {Span::week, Span::day}) {
        if (span == Span::day) view.setAnchor(at("2025-03-04T12:00:00Z"));
        view.update(span, items);
        settle();
        std::map<std::string, QRect> frames;
        for (auto* button : view.buttons()) frames[button->item().name] = button->geometry();
        qreal column = (view.canvas()->width() - RecordingCalendarView::gutter) / (span == Span::week ? 7 : 1);
        qreal left = RecordingCalendarView::gutter + (span == Span::week ? column : 0) + 2;
        // Two lanes: a takes the first, b the second, and c the second
        // again once b has ended.
        EXPECT_NEAR(frames["a"].left(), left, 1);
        EXPECT_NEAR(frames["b"].left(), left + (column - 4) / 2, 1);
        EXPECT_NEAR(frames["c"].left(), left + (column - 4) / 2, 1);
        EXPECT_NEAR(frames["a"].width(), (column - 4) / 2 - 2, 1);
        EXPECT_FALSE(frames["a"].intersects(frames["b"]));
        EXPECT_FALSE(frames["a"].intersects(frames["c"]));
        EXPECT_FALSE(frames["b"].intersects(frames["c"]));
        EXPECT_NEAR(frames["d"].left(), left, 1);
        EXPECT_NEAR(frames["d"].width(), column - 4, 1);
        if (span == Span::week) {
            EXPECT_FALSE(frames["e"].intersects(frames["f"]));
            EXPECT_GT(frames["f"].left(), frames["e"].left());
        }
    }
}

TEST(RecordingsTree, NodesExpansionSelectionAndMenus) {
    RecordingsTree tree;
    tree.resize(300, 600);
    tree.show();
    std::vector<Scope> folders;
    std::vector<std::string> recordings;
    tree.onFolder = [&](const Scope& s) { folders.push_back(s); };
    tree.onRecording = [&](const SessionInventory::Item& i) { recordings.push_back(i.name); };
    tree.folderMenu = [](const std::string& path) {
        auto menu = std::make_shared<QMenu>();
        menu->addAction(QString::fromStdString(path));
        return menu;
    };
    auto loose = item("loose");
    auto inA = item("inA");
    inA.project = "a";
    auto inB = item("inB");
    inB.project = "a/b";
    std::vector<SessionInventory::Item> items{loose, inA, inB};
    tree.update({"a", "a/b"}, items, Scope::all(), std::nullopt);
    settle();
    const auto& top = tree.rootNode();
    EXPECT_EQ(top.title(), "My files");
    ASSERT_EQ(top.children.size(), 2u);
    EXPECT_EQ(top.children[0]->kind, Kind::unfiled);
    const auto& a = *top.children[1];
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0]->kind, Kind::folder);  // b comes before the recording in a
    EXPECT_EQ(a.children[1]->item.name, "inA");
    ASSERT_TRUE(tree.selectedNode());
    EXPECT_EQ(tree.selectedNode()->kind, Kind::files);
    EXPECT_TRUE(folders.empty());  // selecting by code tells nobody

    // The user opens a and b; a rebuild keeps them open.
    tree.setExpanded(a, true);
    tree.setExpanded(*a.children[0], true);
    EXPECT_EQ(tree.expanded(), (std::set<std::string>{"a", "a/b"}));
    tree.update({"a", "a/b"}, items, Scope::all(), std::nullopt);
    const auto& a2 = *tree.rootNode().children[1];
    EXPECT_TRUE(tree.isExpanded(a2));
    EXPECT_TRUE(tree.isExpanded(*a2.children[0]));
    // Closing a hides b with it, though b stays remembered.
    tree.setExpanded(a2, false);
    tree.update({"a", "a/b"}, items, Scope::all(), std::nullopt);
    EXPECT_FALSE(tree.isExpanded(*tree.rootNode().children[1]));
    EXPECT_EQ(tree.expanded(), (std::set<std::string>{"a/b"}));

    // Opening a recording in a closed folder opens the folder and its
    // ancestors and selects the recording, telling nobody.
    tree.update({"a", "a/b"}, items, Scope::all(), inB.dir);
    ASSERT_TRUE(tree.selectedNode());
    EXPECT_EQ(tree.selectedNode()->item.name, "inB");
    EXPECT_EQ(tree.expanded(), (std::set<std::string>{"a", "a/b"}));
    settle();
    EXPECT_TRUE(recordings.empty());
    EXPECT_TRUE(folders.empty());

    // Choosing by hand tells the window.
    tree.choose(*tree.rootNode().children[0]);
    tree.choose(tree.rootNode());
    tree.choose(*tree.rootNode().children[1]->children[1]);
    EXPECT_EQ(folders, (std::vector<Scope>{Scope::unfiled(), Scope::all()}));
    EXPECT_EQ(recordings, (std::vector<std::string>{"inA"}));

    // Only a folder has a menu.
    EXPECT_FALSE(tree.menuFor(tree.rootNode()));
    EXPECT_FALSE(tree.menuFor(*tree.rootNode().children[0]));
    EXPECT_FALSE(tree.menuFor(*tree.rootNode().children[1]->children[1]));
    auto menu = tree.menuFor(*tree.rootNode().children[1]);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions()[0]->text(), "a");

    // An empty library: "No folder" without children, so without a disclosure.
    tree.update({}, {}, std::nullopt, std::nullopt);
    ASSERT_EQ(tree.rootNode().children.size(), 1u);
    EXPECT_TRUE(tree.rootNode().children[0]->children.empty());
    EXPECT_FALSE(tree.selectedNode());
}

TEST(RowTable, BuildsOnlyTheRowsInView) {
    RowTable table;
    table.resize(300, 200);
    table.show();
    int built = 0;
    std::vector<RowTable::Row> rows;
    for (int i = 0; i < 10000; ++i) {
        RowTable::Row row;
        row.height = 40;
        row.view = [&built, i] {
            ++built;
            auto* label = new QLabel(QString::number(i));
            label->setObjectName(QStringLiteral("meeting-words"));
            return label;
        };
        rows.push_back(std::move(row));
    }
    table.setRows(std::move(rows));
    EXPECT_EQ(table.totalHeight(), 400000);
    EXPECT_LE(built, 8);
    table.scrollToRow(9000);
    EXPECT_TRUE(table.rowView(9000));
    EXPECT_FALSE(table.rowView(0));
    EXPECT_LE(table.visibleRows().size(), 8u);
    EXPECT_EQ(rowText(table, 9000), "9000");

    // A click on a row's content chooses the row.
    std::vector<int> chosen;
    table.keepsSelection = true;
    table.onChoose = [&](int row) { chosen.push_back(row); };
    auto* view = table.rowView(9000);
    QTest::mouseClick(view->findChild<QLabel*>(), Qt::LeftButton);
    settle();
    EXPECT_EQ(chosen, (std::vector<int>{9000}));
    EXPECT_EQ(table.selectedRow(), 9000);
    EXPECT_TRUE(table.rowView(9000)->isSelected());
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.selectedRow(), 9001);
}
