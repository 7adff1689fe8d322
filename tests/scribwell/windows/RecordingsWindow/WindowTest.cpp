// The recordings window over a generated library, on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <fstream>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskMiniMonth.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/WrappingLabel.h"
#include "scribwell/windows/ImportViews/MediaDropView.h"
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingsWindow/ChatPane.h"
#include "scribwell/windows/RecordingsWindow/RecordingCalendarView.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingRowView.h"
#include "scribwell/windows/RecordingsWindow/RecordingsFolderPage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsTree.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/RecordingsWindow/RootWatch.h"
#include "scribwell/windows/RecordingsWindow/RowTable.h"
#include "tests/support/HeldLock.h"
#include "tests/support/OddFiles.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;
using fixtures::localTime;
using fixtures::Session;
using fixtures::settle;
using Section = RecordingsWindow::Section;
using Scope = RecordingFilter::Scope;

namespace {
// A home with a recordings root of meetings filed in folders, at every stage
// of processing.
struct Library {
    testsupport::TempHome home;
    fs::path root = home.path() / "Recordings";
    pid_t claimer = -1;

    explicit Library(bool filled = true) {
        fixtures::soundServer();
        fs::create_directories(root);
        home.write(".config/vesk-scribwell/config.json", R"({"auto_record": {"enabled": true, "ask_first": true}})");
        if (!filled) return;
        write({"2025.01.06-1000 planning", "Weekly planning", localTime(0, 9, 0), 2700, "Work", true, 2, true,
               "- Budget is fixed\n- Ask Bob about the launch\n"});
        fixtures::tone(root / "2025.01.06-1000 planning" / "audio.m4a", 3);
        write({"2025.01.06-1130 review", "Design review", localTime(0, 11, 30), 3300, "Work/Acme", true, 7});
        write({"2025.01.05-1500 one-to-one", "1:1 with Bob", localTime(1, 15, 0), 1800, std::nullopt, true, 2});
        write({"2025.01.03-1600 customer", "Customer call", localTime(3, 16, 0), 2400, "Clients", true, 3, true});
        write({"2025.01.06-1400 now", "Roadmap sync", localTime(0, 14, 0), 3600, std::nullopt, false});
        write({"2025.01.06-1415 queued", "Hiring panel", localTime(0, 14, 15), 1500, "Work", false});
        write({"2025.01.02-0900 stale", "Quarterly numbers", localTime(4, 9, 0), 3000, "Clients", true, 2, true,
               std::nullopt, R"(,"summary_stale":true)"});
        write({"2025.01.01-0900 failed", "New year kickoff", localTime(5, 9, 0), 1200, std::nullopt, true, 2, false,
               std::nullopt, R"(,"summary_status":"failed","summary_error":"No model answered")"});
        write({"2025.01.02-1200 claimed", "Vendor demo", localTime(4, 12, 0), 2000, std::nullopt, false});
        // Another process holds the claim of the demo.
        char sleep[] = "sleep", seconds[] = "120";
        char* argv[] = {sleep, seconds, nullptr};
        posix_spawnp(&claimer, "sleep", nullptr, nullptr, argv, environ);
        std::ofstream(root / "2025.01.02-1200 claimed" / ".transcribing.json")
            << R"({"pid": )" << claimer << R"(, "stage": "transcribe", "started": ")" << isoDateNow() << "\"}";
    }
    ~Library() {
        if (claimer > 0) {
            kill(claimer, SIGTERM);
            waitpid(claimer, nullptr, 0);
        }
    }
    fs::path write(const Session& s) { return fixtures::write(root, s); }
    fs::path dir(const std::string& name) const { return root / name; }
};

bool scanned(RecordingsWindow& window) {
    return testbus::waitUntil([&] { return window.scanning == 0; }, std::chrono::seconds(20));
}

const SessionInventory::Item* find(const std::vector<SessionInventory::Item>& items, const std::string& name) {
    for (const auto& i : items)
        if (i.name == name) return &i;
    return nullptr;
}

std::vector<std::string> crumbTexts(RecordingsWindow& window) {
    std::vector<std::string> out;
    for (QWidget* w : window.crumbs->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* b = qobject_cast<VeskButton*>(w)) out.push_back(b->title().toStdString());
        else if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) out.push_back(l->text().toStdString());
    }
    return out;
}

// Answers the next modal prompt: types `text` and confirms, or cancels.
void answerPrompt(std::optional<QString> text) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QLatin1String("name.prompt")) return;
        timer->stop();
        timer->deleteLater();
        if (text) {
            modal->findChild<QLineEdit*>(QStringLiteral("name.prompt.field"))->setText(*text);
            modal->findChild<QAbstractButton*>(QStringLiteral("name.prompt.confirm"))->click();
        } else {
            modal->findChild<QAbstractButton*>(QStringLiteral("name.prompt.cancel"))->click();
        }
    });
    timer->start(10);
}

void answerAlert(bool confirm) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, confirm] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        box->findChild<QAbstractButton*>(confirm ? QStringLiteral("folder.delete.confirm") : QStringLiteral("folder.delete.cancel"))
            ->click();
    });
    timer->start(10);
}

std::vector<std::string> folderPageRows(RecordingsWindow& window) {
    std::vector<std::string> out;
    auto* list = window.folderPage->list();
    list->resize(600, 4000);
    settle();
    for (int row = 0; row < list->count(); ++row) {
        auto* view = list->rowView(row);
        if (!view) continue;
        auto* label = view->findChild<QLabel*>(QStringLiteral("meeting-words"));
        out.push_back(label ? label->text().toStdString() : "?");
    }
    return out;
}
}  // namespace

TEST(RecordingsWindow, OpensOnTheLibraryOfAllFolders) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.everything.size(), 9u);
    EXPECT_EQ(window.section, Section::library);
    EXPECT_EQ(window.folder, Scope::all());
    EXPECT_FALSE(window.recordingOpen);
    EXPECT_TRUE(window.folderPage->isVisibleTo(window.panel));
    EXPECT_FALSE(window.detailPage->isVisibleTo(window.panel));
    EXPECT_TRUE(window.tree->isVisibleTo(window.panel));
    EXPECT_FALSE(window.table->isVisibleTo(window.panel));
    EXPECT_FALSE(window.viewSwitch->isVisibleTo(window.panel));
    // "My files": the recordings without a folder as one row, then the top folders.
    EXPECT_EQ(window.folderPage->titleLabel()->text(), "My files");
    EXPECT_EQ(folderPageRows(window), (std::vector<std::string>{"No folder", "Clients", "Work"}));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library"}));
    EXPECT_EQ(window.crumbsLeading, 24);
    // The newest recording is selected in the list.
    ASSERT_TRUE(window.selected());
    EXPECT_EQ(window.selected()->name, "2025.01.06-1415 queued");
    // The session another process holds is listed like any other.
    ASSERT_TRUE(find(window.everything, "2025.01.02-1200 claimed"));
    EXPECT_TRUE(SessionClaim::isHeld(library.dir("2025.01.02-1200 claimed")));
}

TEST(RecordingsWindow, ASandboxThatRefusesOpenat2StillShowsTheMeetings) {
    // A seccomp filter stays with its process, so the window runs in one of
    // its own, which prints the rows it shows and the selected meeting's summary.
    testsupport::TempHome home;
    const fs::path root = home.path() / "Recordings";
    fs::create_directories(root);
    fixtures::write(root, {"2025.01.06-1130 review", "Design review", localTime(0, 11, 30), 3300, "Work/Acme"});
    const auto result = Subprocess::runSync(REFUSE_CALL, {std::to_string(SYS_openat2), std::to_string(EPERM), WINDOW_ROWS,
                                                          home.path().string(), root.string()},
                                            "", 60);
    if (result.status == 125) GTEST_SKIP() << result.stderrData;  // no filter here
    ASSERT_EQ(result.status, 0) << result.stderrData;
    EXPECT_EQ(result.stdoutData, "row: Design review\nsummary: Decisions\nShip the plan on Friday.\n") << result.stderrData;
}

TEST(RecordingsWindow, SidebarSectionsAndSearchChooseThePage) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    auto* sidebar = window.sidebar;

    sidebar->row(Section::home)->click();
    EXPECT_EQ(window.section, Section::home);
    EXPECT_TRUE(window.homePage->isVisibleTo(window.panel));
    EXPECT_TRUE(window.viewSwitch->isVisibleTo(window.panel));
    EXPECT_FALSE(window.secondary->isVisibleTo(window.panel));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Home"}));

    // Opening a meeting from the home page shows its detail beside the list.
    auto planning = *find(window.everything, "2025.01.06-1000 planning");
    window.homePage->onOpen(planning);
    EXPECT_TRUE(window.recordingOpen);
    EXPECT_TRUE(window.detailPage->isVisibleTo(window.panel));
    EXPECT_TRUE(window.secondary->isVisibleTo(window.panel));
    EXPECT_TRUE(window.table->isVisibleTo(window.panel));
    EXPECT_TRUE(window.miniMonth->isVisibleTo(window.panel));
    EXPECT_FALSE(window.viewSwitch->isVisibleTo(window.panel));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Home", "Weekly planning"}));
    EXPECT_EQ(window.crumbsLeading, 14);

    // A search shows its results on the home page, even from a meeting.
    sidebar->search()->setText("customer");
    sidebar->searched();
    EXPECT_EQ(window.section, Section::home);
    EXPECT_FALSE(window.recordingOpen);
    ASSERT_TRUE(scanned(window));
    ASSERT_EQ(window.items.size(), 1u);
    EXPECT_EQ(window.items[0].name, "2025.01.03-1600 customer");
    EXPECT_EQ(window.homePage->items.size(), 1u);
    // Opening a meeting the search left out lists every meeting again.
    window.open(planning);
    EXPECT_EQ(window.items.size(), window.everything.size());
    EXPECT_EQ(window.selected()->name, planning.name);
    // Clearing the search keeps the section.
    sidebar->row(Section::ask)->click();
    sidebar->search()->clear();
    sidebar->searched();
    EXPECT_EQ(window.section, Section::ask);
    EXPECT_TRUE(window.askPage->isVisibleTo(window.panel));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Ask"}));

    // Library always shows every folder, even after one was open.
    window.folder = Scope::project("Work");
    sidebar->row(Section::library)->click();
    EXPECT_EQ(window.folder, Scope::all());
}

TEST(RecordingsWindow, DictationShowsWhenSwitchedOnOrUsed) {
    Library library(false);
    RecordingsWindowPieces pieces;
    pieces.dictationHistory = library.home.path() / "history.jsonl";
    RecordingsWindow window(library.root, pieces);
    ASSERT_TRUE(scanned(window));
    auto* row = window.sidebar->row(Section::dictation);
    EXPECT_FALSE(row->isVisibleTo(window.panel));
    // Its page says plainly that dictation is not part of this build.
    window.showSection(Section::dictation);
    EXPECT_TRUE(row->isVisibleTo(window.panel));
    EXPECT_TRUE(window.dictationPage->findChild<QLabel*>(QStringLiteral("dictation.unavailable")));
    window.showSection(Section::home);
    EXPECT_FALSE(row->isVisibleTo(window.panel));
    library.home.write("history.jsonl", "{}\n");
    window.updatePlace();
    EXPECT_TRUE(row->isVisibleTo(window.panel));
    fs::remove(library.home.path() / "history.jsonl");
    library.home.write(".config/vesk-scribwell/config.json", R"({"dictation": {"enabled": true}})");
    window.updatePlace();
    EXPECT_TRUE(row->isVisibleTo(window.panel));
}

TEST(RecordingsWindow, AWantedSessionOpensInTheLibrary) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.showSection(Section::home);
    window.setWanted(library.dir("2025.01.05-1500 one-to-one"));
    window.reload();
    ASSERT_TRUE(scanned(window));
    EXPECT_FALSE(window.wanted);
    EXPECT_EQ(window.section, Section::library);
    EXPECT_EQ(window.folder, Scope::all());
    EXPECT_TRUE(window.recordingOpen);
    EXPECT_EQ(window.selected()->name, "2025.01.05-1500 one-to-one");
    EXPECT_EQ(window.detailTitle->text(), "1:1 with Bob");
    // The tree opened "No folder" and selected the meeting there.
    const auto* node = window.tree->selectedNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->kind, RecordingsTree::Node::Kind::recording);
    EXPECT_EQ(node->item.name, "2025.01.05-1500 one-to-one");
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library", "1:1 with Bob"}));

    // While a search leaves it out: the rows stay the results, the first is
    // shown, and the request is used up all the same.
    window.filter.query = "customer";
    window.setWanted(library.dir("2025.01.05-1500 one-to-one"));
    window.reload();
    ASSERT_TRUE(scanned(window));
    EXPECT_FALSE(window.wanted);
    ASSERT_EQ(window.items.size(), 1u);
    EXPECT_EQ(window.selected()->name, "2025.01.03-1600 customer");
    EXPECT_TRUE(window.recordingOpen);
}

TEST(RecordingsWindow, OnlyTheLatestScanIsShown) {
    Library library;
    testsupport::TempDir other;
    fixtures::write(other.path(), {"2025.02.01-1000 elsewhere", "Elsewhere", localTime(0, 10, 0)});
    RecordingsWindow window(library.root);
    window.reload();
    window.setRoot(other.path());
    ASSERT_TRUE(scanned(window));
    settle();
    ASSERT_EQ(window.everything.size(), 1u);
    EXPECT_EQ(window.everything[0].name, "2025.02.01-1000 elsewhere");
    EXPECT_EQ(window.rootPath->text().toStdString(), other.path().string());
}

// A library read in several batches: the open meeting's page is drawn from
// the batch that holds it and once more at the end, so folders that only
// older meetings use still reach its folder picker.
TEST(RecordingsWindow, TheOpenMeetingFollowsTheWholeLibrary) {
    Library library(false);
    for (int i = 0; i < 180; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "2024.%02d.%02d-1000 m%03d", 1 + i / 28, 1 + i % 28, i);
        std::optional<std::string> project;
        if (i == 0) project = "Archive/Old";
        library.write({name, "Meeting " + std::to_string(i), std::nullopt, 600, project, false, 2, false});
    }
    RecordingsWindow window(library.root);
    window.setWanted(library.dir("2024.07.12-1000 m179"));
    window.reload();
    ASSERT_TRUE(scanned(window));
    settle();
    ASSERT_EQ(window.everything.size(), 180u);
    ASSERT_TRUE(window.selected());
    EXPECT_EQ(window.selected()->name, "2024.07.12-1000 m179");
    EXPECT_EQ(window.detailTitle->text(), "Meeting 179");
    EXPECT_GE(window.projectPicker->findData(QStringLiteral("Archive/Old")), 0);
}

// A library larger than the first batch the window reads: a meeting open
// from beyond that batch stays open and selected when the library is read
// again (a new meeting came in), instead of the newest taking its place.
TEST(RecordingsWindow, AMeetingOpenBeyondTheFirstBatchStaysOpenWhenTheLibraryIsReadAgain) {
    Library library(false);
    for (int i = 0; i < 130; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "2024.%02d.%02d-1000 m%03d", 1 + i / 28, 1 + i % 28, i);
        library.write({name, "Meeting " + std::to_string(i), std::nullopt, 600, std::nullopt, false, 2, false});
    }
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    ASSERT_EQ(window.everything.size(), 130u);
    // Newest first: the fifth meeting is the 126th row.
    const auto* old = find(window.everything, "2024.01.05-1000 m004");
    ASSERT_TRUE(old);
    window.open(*old);
    ASSERT_EQ(window.selected()->name, "2024.01.05-1000 m004");

    library.write({"2025.03.01-1000 new", "Just recorded", std::nullopt, 600, std::nullopt, false, 2, false});
    window.reload();
    ASSERT_TRUE(scanned(window));
    settle();
    EXPECT_EQ(window.everything.size(), 131u);
    EXPECT_TRUE(window.recordingOpen);
    ASSERT_TRUE(window.selected());
    EXPECT_EQ(window.selected()->name, "2024.01.05-1000 m004");
    EXPECT_EQ(window.detailTitle->text().toStdString(), "Meeting 4");
}

TEST(RecordingsWindow, EmptyLibrary) {
    Library library(false);
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    EXPECT_FALSE(window.selected());
    EXPECT_EQ(window.detailTitle->text(), "No recordings yet");
    EXPECT_FALSE(window.player->isVisibleTo(window.panel));
    EXPECT_FALSE(window.notice->isVisibleTo(window.panel));
    EXPECT_FALSE(window.versionSelector->isVisibleTo(window.panel));
    EXPECT_FALSE(window.projectPicker->isEnabled());
    EXPECT_TRUE(folderPageRows(window).empty());
    EXPECT_TRUE(window.folderPage->emptyLabel()->isVisibleTo(window.panel));
    EXPECT_EQ(window.folderPage->emptyLabel()->text(), RecordingsFolderPage::emptyLibraryText());
    // The tree: "My files" with an empty "No folder" and nothing else.
    const auto& top = window.tree->rootNode();
    ASSERT_EQ(top.children.size(), 1u);
    EXPECT_EQ(top.children[0]->kind, RecordingsTree::Node::Kind::unfiled);
    EXPECT_TRUE(top.children[0]->children.empty());
}

TEST(RecordingsWindow, CrumbsFollowTheFolderAndLeadBack) {
    Library library;
    library.write({"2025.01.04-1000 acme", "Acme kickoff", localTime(2, 10, 0), 1800, "Clients/Big/Acme"});
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.tree->onFolder(Scope::project("Clients/Big/Acme"));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library", "Clients", "Big", "Acme"}));
    EXPECT_EQ(window.crumbsLeading, 14);
    EXPECT_EQ(window.folderPage->titleLabel()->text(), "Acme");
    EXPECT_EQ(folderPageRows(window), (std::vector<std::string>{"Acme kickoff"}));
    window.open(*find(window.everything, "2025.01.04-1000 acme"));
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library", "Clients", "Big", "Acme", "Acme kickoff"}));
    // The crumb of Clients leads there; a label or a wrong tag does nothing.
    window.crumbClicked(1);
    EXPECT_EQ(window.folder, Scope::project("Clients"));
    EXPECT_FALSE(window.recordingOpen);
    EXPECT_EQ(folderPageRows(window), (std::vector<std::string>{"Big", "Customer call", "Quarterly numbers"}));
    window.crumbClicked(7);
    EXPECT_EQ(window.folder, Scope::project("Clients"));
    window.crumbClicked(0);
    EXPECT_EQ(window.folder, Scope::all());
}

TEST(RecordingsWindow, NewRenameAndDeleteFolders) {
    Library library;
    library.write({"2025.01.04-1000 shop", "Workshop", localTime(2, 10, 0), 1800, "Workshop"});
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));

    // A new folder inside Work, from the folder's menu.
    answerPrompt(QStringLiteral("Board"));
    window.newInsideChosen("Work");
    EXPECT_EQ(window.folder, Scope::project("Work"));
    auto folders = Projects::all(library.root, window.everything);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Work/Board"), folders.end());
    // Cancelling "New folder inside…" leaves the folder open, nothing added.
    answerPrompt(std::nullopt);
    window.newInsideChosen("Clients");
    EXPECT_EQ(window.folder, Scope::project("Clients"));
    EXPECT_EQ(Projects::all(library.root, window.everything).size(), folders.size());

    // Renaming Work while Work/Acme is open moves the open folder along;
    // Workshop is not inside Work.
    window.folder = Scope::project("Work/Acme");
    answerPrompt(QStringLiteral("Jobs"));
    window.askToRename("Work");
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.folder, Scope::project("Jobs/Acme"));
    EXPECT_EQ(*find(window.everything, "2025.01.06-1130 review")->project, "Jobs/Acme");
    EXPECT_EQ(*find(window.everything, "2025.01.04-1000 shop")->project, "Workshop");
    window.folder = Scope::project("Workshop");
    answerPrompt(QStringLiteral("Tasks"));
    window.askToRename("Jobs");
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.folder, Scope::project("Workshop"));

    // Deleting asks first; Cancel changes nothing and does not rescan.
    int scans = window.scans;
    answerAlert(false);
    window.askToDelete("Tasks");
    EXPECT_EQ(window.scans, scans);
    window.folder = Scope::project("Tasks/Acme");
    answerAlert(true);
    window.askToDelete("Tasks");
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.folder, Scope::all());
    // Its recordings stay, without a folder.
    EXPECT_FALSE(find(window.everything, "2025.01.06-1130 review")->project);
    EXPECT_TRUE(fs::exists(library.dir("2025.01.06-1130 review") / "meta.json"));

    // The folder menu always has its four entries.
    auto menu = window.folderMenu("Clients");
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "Summary template");
    EXPECT_EQ(menu->actions()[1]->text(), "New folder inside…");
    EXPECT_EQ(menu->actions()[2]->text(), "Rename…");
    EXPECT_EQ(menu->actions()[3]->text(), "Delete folder…");
}

TEST(RecordingsWindow, AFolderActionThatCannotChangeTheListSaysWhyAndChangesNothing) {
    // The recordings root on a small disk, so that it can be made full.
    testsupport::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;
    fixtures::soundServer();
    const fs::path root = disk.path() / "Recordings";
    fs::create_directories(root);
    const auto review = fixtures::write(root, {"2025.01.06-1130 review", "Design review", localTime(0, 11, 30), 3300, "Work/Acme"});
    const auto call = fixtures::write(root, {"2025.01.03-1600 customer", "Customer call", localTime(3, 16, 0), 2400, "Clients"});
    const auto projectsFile = root / Projects::fileName;

    struct Case {
        const char* what;
        std::string list;  // what ".projects.json" holds
        std::string said;  // in what the window says
    };
    const std::vector<Case> cases = {
        {"a malformed list", R"({"folders": "Work"})",
         "The folders were not changed: " + projectsFile.string() +
             " can't be read as a list of folders, so it was left as it is."},
        {"a full disk", R"(["Work"])", "The folders were not changed: "},
        {"a root another program keeps locked", R"(["Work"])",
         "The folders were not changed: " + root.string() + " stayed locked for 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disk.release();
        platform::writeFileAtomically(projectsFile, c.list);
        std::optional<testsupport::HeldLock> locked;
        RecordingsWindow window(root);
        ASSERT_TRUE(scanned(window));
        std::vector<std::pair<std::string, std::string>> said;
        window.alert = [&](const QString& title, const QString& text) {
            said.emplace_back(title.toStdString(), text.toStdString());
        };
        const auto picker = [&] { return window.projectPicker->count() - 1; };  // "New folder…"
        window.open(*find(window.everything, "2025.01.06-1130 review"));
        if (c.what == std::string("a full disk")) disk.fill();
        if (c.what == std::string("a root another program keeps locked")) locked.emplace(root);

        const std::vector<std::pair<const char*, std::function<void()>>> actions = {
            {"new folder inside", [&] {
                 answerPrompt(QStringLiteral("Board"));
                 window.newInsideChosen("Work");
             }},
            {"rename", [&] {
                 answerPrompt(QStringLiteral("Jobs"));
                 window.askToRename("Work");
             }},
            {"delete", [&] {
                 answerAlert(true);
                 window.askToDelete("Clients");
             }},
            {"the picker's new folder", [&] {
                 answerPrompt(QStringLiteral("Partners"));
                 window.projectPicked(picker());
             }},
        };
        for (const auto& [action, run] : actions) {
            SCOPED_TRACE(action);
            said.clear();
            run();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].first, "Folders");
            EXPECT_EQ(said[0].second.rfind(c.said, 0), 0u) << said[0].second;
            EXPECT_EQ(testsupport::readText(projectsFile), c.list);
            EXPECT_EQ(SessionState::value(review, "project"), nlohmann::json("Work/Acme"));
            EXPECT_EQ(SessionState::value(call, "project"), nlohmann::json("Clients"));
        }
        EXPECT_EQ(window.projectPicker->currentText(), "Work / Acme");
    }

    // Filing the meeting into another folder while its own folder is locked
    // by another program: said, and the meeting stays where it was.
    disk.release();
    RecordingsWindow window(root);
    ASSERT_TRUE(scanned(window));
    std::vector<std::string> said;
    window.alert = [&](const QString&, const QString& text) { said.push_back(text.toStdString()); };
    window.open(*find(window.everything, "2025.01.06-1130 review"));
    testsupport::HeldLock locked(review);
    window.projectPicked(window.projectPicker->findData(QStringLiteral("Clients")));
    EXPECT_EQ(said, std::vector<std::string>{"The meeting was not moved: its record couldn't be changed. The "
                                             "meeting's log has the details."});
    EXPECT_EQ(SessionState::value(review, "project"), nlohmann::json("Work/Acme"));
}

TEST(RecordingsWindow, AFolderActionThatChangesOnlyPartOfItSaysWhatWasLeft) {
    testsupport::TempHome home;
    fixtures::soundServer();
    const fs::path root = home.path() / "Recordings";
    fs::create_directories(root);
    const auto review = fixtures::write(root, {"2025.01.06-1130 review", "Design review", localTime(0, 11, 30), 3300, "Work/Acme"});
    const auto planning = fixtures::write(root, {"2025.01.06-1000 planning", "Weekly planning", localTime(0, 9, 0), 2700, "Work"});
    RecordingsWindow window(root);
    ASSERT_TRUE(scanned(window));
    std::vector<std::pair<std::string, std::string>> said;
    window.alert = [&](const QString& title, const QString& text) {
        said.emplace_back(title.toStdString(), text.toStdString());
    };
    // Another program keeps the review's folder locked: its record can't be changed.
    std::optional<testsupport::HeldLock> locked(review);

    answerPrompt(QStringLiteral("Jobs"));
    window.askToRename("Work");
    ASSERT_TRUE(scanned(window));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].first, "Folders");
    EXPECT_EQ(said[0].second, "“Work” was renamed to “Jobs”, but these meetings couldn't be changed and "
                              "stay in their old folder: Design review (Work / Acme). Each meeting's log has the details.");
    EXPECT_EQ(SessionState::value(planning, "project"), nlohmann::json("Jobs"));
    EXPECT_EQ(SessionState::value(review, "project"), nlohmann::json("Work/Acme"));
    EXPECT_NE(testsupport::readText(review / "transcribe.log").find("couldn't record project in meta.json"), std::string::npos);
    // The folder it stays in is still there to find it in.
    const auto folders = Projects::all(root, window.everything);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Work/Acme"), folders.end());

    said.clear();
    answerAlert(true);
    window.askToDelete("Work");
    ASSERT_TRUE(scanned(window));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].second, "“Work” was deleted, but these meetings couldn't be changed and stay in their "
                              "folder: Design review (Work / Acme). Each meeting's log has the details.");
    EXPECT_EQ(SessionState::value(review, "project"), nlohmann::json("Work/Acme"));
    locked.reset();

    // A folder's summary template that can't be stored: said, and nothing is chosen.
    said.clear();
    fs::create_directories(SummaryTemplates::directory().parent_path());
    platform::writeFileAtomically(SummaryTemplates::directory(), "not a folder");
    window.folderTemplateChosen("Jobs", "sales");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].first, "Folders");
    EXPECT_EQ(said[0].second.rfind("The folder's summary template was not changed: ", 0), 0u) << said[0].second;
    EXPECT_EQ(testsupport::readText(SummaryTemplates::directory()), "not a folder");
    {
        scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
        said.clear();
        window.folderTemplateChosen("Jobs", "sales");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].second.rfind("Шаблон саммари папки не изменён: ", 0), 0u) << said[0].second;
    }
    // As the user sees it.
    window.alert = nullptr;
    fixtures::pictureAlertThenClose(QStringLiteral("recordings-folder-template-not-saved"));
    window.folderTemplateChosen("Jobs", "sales");
    locked.emplace(review);
    answerPrompt(QStringLiteral("Board"));
    fixtures::pictureAlertThenClose(QStringLiteral("recordings-folder-meetings-left"));
    window.askToRename("Work");
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(SessionState::value(review, "project"), nlohmann::json("Work/Acme"));
}

TEST(RecordingsWindow, TheFolderPickerFilesTheShownMeeting) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    auto review = *find(window.everything, "2025.01.06-1130 review");
    window.open(review);
    auto* picker = window.projectPicker;
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->currentText(), "Work / Acme");
    EXPECT_EQ(picker->itemText(0), "No folder");
    EXPECT_EQ(picker->itemText(picker->count() - 1), "New folder…");

    // "No folder" removes the key from the record.
    window.projectPicked(0);
    ASSERT_TRUE(scanned(window));
    EXPECT_FALSE(SessionState::value(review.dir, "project"));
    // Cancelling "New folder…" puts the picker back on the meeting's folder.
    window.projectPicked(picker->findData(QStringLiteral("Clients")));
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(SessionState::value(review.dir, "project"), nlohmann::json("Clients"));
    answerPrompt(std::nullopt);
    picker->setCurrentIndex(picker->count() - 1);
    window.projectPicked(picker->count() - 1);
    EXPECT_EQ(picker->currentText(), "Clients");
    // A new folder from the picker (inside the folder the library shows,
    // the meeting's own since it moved there) files the meeting into it.
    answerPrompt(QStringLiteral("Partners"));
    window.projectPicked(picker->count() - 1);
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(SessionState::value(review.dir, "project"), nlohmann::json("Clients/Partners"));
    // The list's menu moves the selected meeting.
    window.moveToProjectChosen(std::nullopt);
    ASSERT_TRUE(scanned(window));
    EXPECT_FALSE(SessionState::value(review.dir, "project"));
}

// A meeting moved into a folder shows that folder at once: in the crumbs,
// in the tree's place, and whole in the folder pop-up, which grows for a
// name longer than any it had. A name that does not fit is cut with its
// whole text as the tip.
TEST(RecordingsWindow, AMovedMeetingShowsItsNewFolderAtOnce) {
    Library library;
    RecordingsWindow window(library.root);
    window.panel->resize(1240, 780);
    window.panel->show();
    ASSERT_TRUE(scanned(window));
    window.sidebar->row(Section::library)->click();
    window.open(*find(window.everything, "2025.01.05-1500 one-to-one"));
    settle();
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library", "No folder", "1:1 with Bob"}));
    const int narrow = window.projectPicker->width();

    ASSERT_TRUE(Projects::add("Launch project with partners", std::nullopt, library.root));
    window.moveToProjectChosen("Launch project with partners");
    ASSERT_TRUE(scanned(window));
    settle();
    EXPECT_TRUE(window.recordingOpen);
    EXPECT_EQ(window.folder, Scope::project("Launch project with partners"));
    EXPECT_EQ(crumbTexts(window),
              (std::vector<std::string>{"Library", "Launch project with partners", "1:1 with Bob"}));
    auto* picker = window.projectPicker;
    EXPECT_EQ(picker->currentText(), "Launch project with partners");
    EXPECT_GT(picker->width(), narrow);
    EXPECT_FALSE(picker->titleCut());
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-moved"));
    // Squeezed, the pop-up and a crumb say the whole name in their tips.
    picker->resize(90, picker->height());
    EXPECT_TRUE(picker->titleCut());
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), picker->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(picker, &tip);
    EXPECT_EQ(QToolTip::text(), "Launch project with partners");
    QToolTip::hideText();
    auto* crumb = window.crumbs->findChildren<VeskButton*>()[1];
    crumb->resize(60, crumb->height());
    EXPECT_TRUE(crumb->titleCut());
    QApplication::sendEvent(crumb, &tip);
    EXPECT_EQ(QToolTip::text(), "Launch project with partners");
    QToolTip::hideText();
}

// Deleting the last meeting leaves the empty library's own page, not an
// empty meeting page with its controls greyed out.
TEST(RecordingsWindow, AfterTheLastMeetingGoesTheEmptyLibraryShows) {
    Library library(false);
    library.write({"2025.01.05-1500 one-to-one", "1:1 with Bob", localTime(1, 15, 0), 1800, std::nullopt, true, 2});
    RecordingsWindow window(library.root);
    window.panel->resize(1240, 780);
    window.panel->show();
    ASSERT_TRUE(scanned(window));
    window.sidebar->row(Section::library)->click();
    window.open(*find(window.everything, "2025.01.05-1500 one-to-one"));
    ASSERT_TRUE(window.detailPage->isVisible());

    // What the delete does once the folder is in the bin.
    fs::remove_all(library.dir("2025.01.05-1500 one-to-one"));
    window.reload();
    ASSERT_TRUE(scanned(window));
    settle();
    EXPECT_FALSE(window.recordingOpen);
    EXPECT_FALSE(window.detailPage->isVisible());
    EXPECT_FALSE(window.deleteButton->isVisible());
    EXPECT_TRUE(window.folderPage->isVisible());
    EXPECT_TRUE(window.folderPage->emptyLabel()->isVisible());
    EXPECT_EQ(window.folderPage->emptyLabel()->text(), RecordingsFolderPage::emptyLibraryText());
    EXPECT_EQ(crumbTexts(window), (std::vector<std::string>{"Library"}));
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-emptied"));
}

TEST(RecordingsWindow, ListMenuHasTheEnginesAndAMoveSubmenu) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    auto actions = window.retranscriptionMenu->actions();
    ASSERT_EQ(actions.size(), 8);
    const char* engines[] = {"parakeet", "whisper", "gigaam", "assemblyai", "openai", "elevenlabs"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(actions[i]->data().toString(), engines[i]);
    EXPECT_EQ(actions[0]->text(), "Re-transcribe with Parakeet");
    EXPECT_TRUE(actions[6]->isSeparator());
    EXPECT_EQ(actions[7]->text(), "Move to folder");
    EXPECT_TRUE(actions[7]->menu());
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        RecordingsWindow ru(library.root);
        EXPECT_EQ(ru.retranscriptionMenu->actions()[5]->text(), "Расшифровать через ElevenLabs");
        EXPECT_EQ(ru.retranscriptionMenu->actions()[5]->data().toString(), "elevenlabs");
        EXPECT_EQ(ru.panel->windowTitle(), "Записи");
        EXPECT_EQ(ru.pageSwitch->labels(), (QStringList{"Саммари", "Расшифровка", "Заметки", "Чат", "Участники"}));
        ASSERT_TRUE(scanned(ru));
    }
}

// A meeting whose audio can't be played keeps its bar, which names the
// file and why, and the note of unkept sound does not stand in for it.
TEST(RecordingsWindow, AMeetingWhoseAudioDoesNotPlayKeepsItsBarSayingWhy) {
    Library library;
    const auto audio = library.root / "2025.01.06-1000 planning" / "audio.m4a";
    {
        std::fstream io(audio, std::ios::binary | std::ios::in | std::ios::out);
        io << std::string(64, '\xa5');
    }
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.open(*find(window.everything, "2025.01.06-1000 planning"));
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(window.player->hasPlayer());
    EXPECT_TRUE(window.player->isVisibleTo(window.panel));
    EXPECT_TRUE(window.player->problemLabel()->isVisibleTo(window.panel));
    EXPECT_TRUE(window.player->problem().startsWith("Can't play “audio.m4a”: it is damaged")) << window.player->problem().toStdString();
    EXPECT_FALSE(window.noAudioNote->isVisibleTo(window.panel));
}

TEST(RecordingsWindow, MeetingDetailShowsTheMeetingsFiles) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));

    window.open(*find(window.everything, "2025.01.06-1000 planning"));
    EXPECT_EQ(window.detailTitle->text(), "Weekly planning");
    EXPECT_FALSE(window.detailDate->text().isEmpty());
    // The audio is opened off the window thread.
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(window.player->isVisibleTo(window.panel));
    EXPECT_TRUE(window.player->hasPlayer());
    EXPECT_FALSE(window.noAudioNote->isVisibleTo(window.panel));
    EXPECT_FALSE(window.versionSelector->isVisibleTo(window.panel));
    EXPECT_TRUE(window.summaryText->toPlainText().contains("Ship the plan on Friday."));
    EXPECT_FALSE(window.summaryText->toPlainText().contains("previous transcript"));
    EXPECT_EQ(window.summaryText->objectName(), "meeting-words");
    EXPECT_EQ(window.notesText->objectName(), "meeting-words");
    EXPECT_TRUE(window.notesText->toPlainText().contains("Ask Bob about the launch"));
    EXPECT_EQ(window.transcriptText->objectName(), "meeting-words");
    EXPECT_TRUE(window.openingLabel->text().startsWith("Ann: Line 0"));
    EXPECT_FALSE(window.openingLabel->text().contains('\n'));
    // Two voices: two chips, two rows.
    EXPECT_EQ(window.speakerChips->findChildren<VeskButton*>().size(), 2);
    // Every button has its handler.
    EXPECT_NE(window.finishButton->toolTip(), MeetingActions::unavailable());
    EXPECT_TRUE(window.openFolderButton->isEnabled());

    // Seven voices: five named chips and "+2"; every voice has a row.
    window.open(*find(window.everything, "2025.01.06-1130 review"));
    auto chips = window.speakerChips->findChildren<VeskButton*>();
    ASSERT_EQ(chips.size(), 6);
    EXPECT_EQ(chips[0]->title(), "Ann");
    EXPECT_EQ(chips[5]->title(), "+2");
    EXPECT_EQ(window.speakersStack->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 7);
    // No audio kept: the note shows, the player does not.
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(window.player->isVisibleTo(window.panel));
    EXPECT_TRUE(window.noAudioNote->isVisibleTo(window.panel));
    // An empty notes page has no identifier.
    EXPECT_TRUE(window.notesText->objectName().isEmpty());
    EXPECT_TRUE(window.notesText->toPlainText().startsWith("Nothing was noted in this meeting."));

    // A stale summary is shown behind its prefix.
    window.open(*find(window.everything, "2025.01.02-0900 stale"));
    EXPECT_TRUE(window.summaryText->toPlainText().startsWith("This summary belongs to the previous transcript."));
    // A failed summary: the notice tells what to do.
    window.open(*find(window.everything, "2025.01.01-0900 failed"));
    EXPECT_TRUE(window.notice->isVisibleTo(window.panel));
    EXPECT_TRUE(window.notice->text().startsWith("No model could write the summary."));
    EXPECT_EQ(window.summaryText->toPlainText(), "No summary yet.");
    EXPECT_TRUE(window.summaryText->objectName().isEmpty());
}

// The meeting's header and its player tell one length: the audio's own, on
// the player's clock, where the record keeps the recording's span in whole
// seconds (here 53 s of a recording whose audio is 51.5 s).
TEST(RecordingsWindow, TheHeaderAndThePlayerTellOneLength) {
    Library library(false);
    const auto played = library.write({"2025.01.06-1000 sync", "Sync", localTime(0, 10, 0), 53});
    fixtures::tone(played / "audio.m4a", 51.5);
    library.write({"2025.01.06-1100 kept", "No audio kept", localTime(0, 11, 0), 53});
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));

    window.open(*find(window.everything, "2025.01.06-1000 sync"));
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(window.player->hasPlayer());
    EXPECT_EQ(window.player->totalLabel()->text(), "00:51");
    EXPECT_TRUE(window.detailDate->text().endsWith(", 10:00\u201310:00 \u00B7 00:51")) << window.detailDate->text().toStdString();
    window.panel->resize(1100, 700);
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-meeting-length"));

    // Without audio to play, the record's length, on the same clock.
    window.open(*find(window.everything, "2025.01.06-1100 kept"));
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(window.player->isVisibleTo(window.panel));
    EXPECT_TRUE(window.detailDate->text().endsWith(", 11:00\u201311:00 \u00B7 00:53")) << window.detailDate->text().toStdString();
}

// A track copied into a meeting declares what no recording has: the
// meeting keeps its player bar, which says which file and why.
TEST(RecordingsWindow, AMeetingWhoseTrackIsRefusedSaysWhichAndWhy) {
    Library library(false);
    const auto copied = library.write({"2025.01.06-1000 copied", "Copied in", localTime(0, 10, 0), 60});
    fixtures::declaredWav(copied / "mic.caf", 64, 1);
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.open(*find(window.everything, "2025.01.06-1000 copied"));
    ASSERT_TRUE(testbus::waitUntil([&] { return !window.player->isLoading(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(window.player->hasPlayer());
    EXPECT_TRUE(window.player->isVisibleTo(window.panel));
    EXPECT_FALSE(window.player->playButton()->isEnabled());
    EXPECT_TRUE(window.player->problemLabel()->isVisibleTo(window.panel));
    EXPECT_TRUE(window.player->problemLabel()->text().startsWith("Can't play \u201Cmic.caf\u201D"))
        << window.player->problemLabel()->text().toStdString();
}

TEST(RecordingsWindow, OddFilesInAMeetingShowAsMissingAndHoldNothingUp) {
    testsupport::TempDir outside;
    const std::string secret = "words from outside the meeting";
    for (const auto& odd : testsupport::oddFiles()) {
        Library library(false);
        // One meeting whose record is odd, and one whose every other file is.
        library.write({"2025.01.06-0900 record", "Record", localTime(0, 9, 0)});
        testsupport::placeOddFile(odd, library.dir("2025.01.06-0900 record"), "meta.json", outside.path(), 64 << 20,
                                  R"({"title": ")" + secret + "\"}");
        const fs::path dir = library.write({"2025.01.06-1000 files", "Files", localTime(0, 10, 0), 1800,
                                            std::nullopt, true, 2, true, "the notes"});
        for (const char* name : {"notes.md", "marks.json", "summary.md", "transcript.json", "transcript.md",
                                 "speakers.json", "transcribe.log"})
            testsupport::placeOddFile(odd, dir, name, outside.path(), 64 << 20, secret);

        testsupport::PipeWatchdog watchdog(std::chrono::seconds(20), {library.root, outside.path()});
        RecordingsWindow window(library.root);
        ASSERT_TRUE(scanned(window)) << odd.label;
        EXPECT_FALSE(find(window.everything, "2025.01.06-0900 record")) << odd.label;
        const auto* item = find(window.everything, "2025.01.06-1000 files");
        ASSERT_TRUE(item) << odd.label;
        EXPECT_EQ(item->transcript.kind, SessionInventory::Step::Kind::pending) << odd.label;
        window.open(*item);
        settle();
        EXPECT_FALSE(watchdog.expired()) << odd.label << " held the window";
        EXPECT_EQ(window.summaryText->toPlainText(), "No summary yet.") << odd.label;
        EXPECT_TRUE(window.notesText->toPlainText().startsWith("Nothing was noted in this meeting.")) << odd.label;
        for (const QString& shown : {window.summaryText->toPlainText(), window.notesText->toPlainText(),
                                     window.transcriptText->toPlainText(), window.detailTitle->text()})
            EXPECT_FALSE(shown.contains(QString::fromStdString(secret))) << odd.label;
    }
}

TEST(RecordingsWindow, TheMeetingBeingTranscribedAndTheOnesWaiting) {
    Library library;
    auto& report = ProcessingReport::shared();
    RecordingsWindow::setTranscribing(std::string("2025.01.06-1400 now"));
    report.begin(library.dir("2025.01.06-1400 now"), std::string("Roadmap sync"), 1);
    report.plan({ProcessingProgress::Step::speech}, library.dir("2025.01.06-1400 now"));
    report.step(ProcessingProgress::Step::speech, library.dir("2025.01.06-1400 now"));
    report.fraction(0.42);
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));

    window.open(*find(window.everything, "2025.01.06-1400 now"));
    EXPECT_EQ(window.transcriptText->toPlainText(), "Transcribing…");
    EXPECT_EQ(window.openingLabel->text(), "Transcribing…");
    EXPECT_EQ(window.summaryText->toPlainText(), "Transcribing now. The summary comes after that.");
    window.open(*find(window.everything, "2025.01.06-1415 queued"));
    EXPECT_EQ(window.openingLabel->text(), "Not transcribed yet.");
    EXPECT_EQ(window.transcriptText->toPlainText(), "No transcript yet.");

    // In the tree: a percentage beside the one being transcribed, "waiting" by the others.
    window.showSection(Section::library);
    window.tree->onFolder(Scope::unfiled());
    settle();
    auto* line = window.tree->findChild<ProcessingLine*>();
    ASSERT_TRUE(line);
    // On the home page: the row of the meeting being transcribed is taller and carries the processing line.
    window.showSection(Section::home);
    const auto& rows = window.homePage->list()->rows();
    for (size_t i = 0; i < window.homePage->items.size(); ++i) {
        bool now = window.homePage->items[i].name == "2025.01.06-1400 now";
        EXPECT_EQ(rows[i].height, now ? RecordingsHomePage::transcribingRowHeight : RecordingsHomePage::rowHeight)
            << window.homePage->items[i].name;
    }
    report.end();
    RecordingsWindow::setTranscribing(std::nullopt);
}

// The progress of the meeting being transcribed reads whole in its row, on
// the home page and in the list beside an open meeting, at the window's
// first size and at its narrowest, in both languages: the bar keeps its
// width, the text takes the row's. Where a row is too narrow for all of it,
// it drops whole parts (the step, then the time left), never a word cut
// short, with the whole line as the tip.
TEST(RecordingsWindow, TheProgressInTheRowOfTheMeetingBeingTranscribedIsNotCut) {
    Library library;
    auto& report = ProcessingReport::shared();
    const auto now = library.dir("2025.01.06-1400 now");
    RecordingsWindow::setTranscribing(now.filename().string());
    report.begin(now, std::string("Roadmap sync"), 0);
    report.plan({ProcessingProgress::Step::mine}, now);
    report.fraction(0.4);
    for (auto language : {InterfaceLanguage::english, InterfaceLanguage::russian}) {
        for (const QSize size : {QSize(1240, 780), QSize(860, 560)}) {
            interface_language::Scope scope(language);
            RecordingsWindow window(library.root);
            window.panel->resize(size);
            window.panel->show();
            ASSERT_TRUE(scanned(window));
            ASSERT_EQ(window.panel->size(), size);
            window.showSection(Section::home);
            settle();
            auto lineIn = [](QWidget* list) -> ProcessingLine* {
                for (auto* line : list->findChildren<ProcessingLine*>())
                    if (line->isVisible()) return line;
                return nullptr;
            };
            const QString step = QString::fromStdString(ProcessingProgress::stepTitle(ProcessingProgress::Step::mine)) +
                                 QStringLiteral(" \u00b7 ");
            auto readsWhole = [&](ProcessingLine* line, int barWidth) {
                QLabel* detail = line->detail();
                const int needed = QFontMetrics(detail->font()).horizontalAdvance(detail->text());
                EXPECT_LE(needed, detail->contentsRect().width()) << detail->text().toStdString();
                const QString whole = detail->toolTip().isEmpty() ? detail->text() : detail->toolTip();
                EXPECT_TRUE(whole.startsWith(step + QStringLiteral("40% \u00b7 "))) << whole.toStdString();
                EXPECT_TRUE(detail->text() == QStringLiteral("40%") || whole.endsWith(detail->text()))
                    << detail->text().toStdString();
                EXPECT_EQ(line->bar()->width(), barWidth);
                return detail->text();
            };
            // The other rows' lines, on the home page and in the list: what
            // became of each meeting shows whole, the rest gives way.
            auto rowLinesWhole = [&](QWidget* list, const QString& name) {
                int seen = 0;
                for (auto* label : list->findChildren<TruncatingLabel*>(name)) {
                    if (!label->isVisible()) continue;
                    ++seen;
                    EXPECT_FALSE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
                    EXPECT_EQ(label->toolTip(), label->shownText() == label->text() ? QString() : label->text());
                }
                EXPECT_GT(seen, 0) << name.toStdString();
            };
            rowLinesWhole(window.homePage->list(), QStringLiteral("recordings.home.secondary"));
            auto* onHome = lineIn(window.homePage->list());
            ASSERT_NE(onHome, nullptr);
            const QString home = readsWhole(onHome, 220);
            if (size.width() == 1240) {
                EXPECT_TRUE(home.startsWith(step)) << home.toStdString();
            }
            window.open(*find(window.everything, "2025.01.06-1000 planning"));
            settle();
            auto* inList = lineIn(window.table);
            ASSERT_NE(inList, nullptr);
            readsWhole(inList, 170);
            rowLinesWhole(window.table, QStringLiteral("recordings.list.status"));
            const bool russian = language == InterfaceLanguage::russian;
            if (size.width() == 1240 && !russian)
                screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-list-transcribing"));
            if (size.width() == 860)
                screenshots::saveBothLooks(window.panel, russian ? QStringLiteral("recordings-list-transcribing-narrow-ru")
                                                                 : QStringLiteral("recordings-list-transcribing-narrow"));
        }
    }
    report.end();
    RecordingsWindow::setTranscribing(std::nullopt);
}

TEST(RecordingsWindow, TranscriptVersionsAndANewOneRequested) {
    Library library;
    auto dir = library.dir("2025.01.05-1500 one-to-one");
    // The previous transcript, archived, and a request for a new one.
    auto archived = dir / "transcripts" / "0123abcd";
    fs::create_directories(archived);
    std::ofstream(archived / "transcript.json") << fixtures::transcriptJson(2, 4);
    std::ofstream(archived / "summary.md") << "Old summary\n";
    std::ofstream(dir / "transcribe.requested") << "whisper";
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.open(*find(window.everything, dir.filename().string()));

    ASSERT_EQ(window.versions.size(), 3u);
    EXPECT_TRUE(window.versionSelector->isVisibleTo(window.panel));
    EXPECT_TRUE(window.versionSelector->itemText(0).startsWith("1 · Parakeet · "));
    EXPECT_TRUE(window.versionSelector->itemText(2).startsWith("3 · Whisper · "));
    // The newest version that is not the request is chosen.
    EXPECT_EQ(window.versionSelector->currentIndex(), 1);
    EXPECT_FALSE(window.selectedVersion()->isRequest);

    // The older version: its own summary; the choice survives a redraw.
    window.versionSelected(0);
    EXPECT_EQ(*window.artifactDirectory(), archived);
    EXPECT_TRUE(window.summaryText->toPlainText().contains("Old summary"));
    window.showDetail();
    EXPECT_EQ(window.versionSelector->currentIndex(), 0);

    // The request over the current transcript: the waiting line above it,
    // and the summary marked as the previous transcript's.
    window.versionSelected(2);
    EXPECT_TRUE(window.selectedVersion()->isRequest);
    EXPECT_TRUE(window.transcriptText->toPlainText().startsWith("New version: Whisper · "));
    EXPECT_TRUE(window.summaryText->toPlainText().startsWith("This summary belongs to the previous transcript."));

    // Another meeting forgets the choice; coming back shows the newest result.
    window.open(*find(window.everything, "2025.01.06-1000 planning"));
    window.open(*find(window.everything, dir.filename().string()));
    EXPECT_EQ(window.versionSelector->currentIndex(), 1);
}

TEST(RecordingsWindow, ARequestedVersionWithoutATranscriptShowsOnlyItsTitle) {
    Library library;
    // A meeting whose transcript failed and went to the archive, asked again.
    auto dir = library.dir("2025.01.06-1415 queued");
    auto archived = dir / "transcripts" / "0123abcd";
    fs::create_directories(archived);
    std::ofstream(archived / "transcript.json") << fixtures::transcriptJson(2, 4);
    std::ofstream(dir / "transcribe.requested") << "gigaam";
    std::ofstream(dir / "notes.md") << "Call the vendor back.\n";
    SessionState::update(platform::OpenFolder(dir), {{"transcription_failed", "The model file is damaged."}});
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.open(*find(window.everything, dir.filename().string()));
    ASSERT_EQ(window.versions.size(), 2u);
    window.versionSelected(1);
    ASSERT_TRUE(window.selectedVersion()->isRequest);
    // The summary says when it comes, instead of nothing.
    EXPECT_EQ(window.summaryText->toPlainText(), "No summary yet: it is written once the new transcript is made.");
    EXPECT_TRUE(window.openingLabel->text().isEmpty());
    EXPECT_EQ(window.transcriptText->toPlainText().toStdString(),
              window.versions[1].title() + "\n\nThe model file is damaged.");
    EXPECT_TRUE(window.transcriptText->objectName().isEmpty());
    // The notes are still the meeting's.
    EXPECT_TRUE(window.notesText->toPlainText().contains("Call the vendor back."));
}

TEST(RecordingsWindow, SummaryEditsAreSavedOnlyWhenTheyChangeSomething) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    auto dir = library.dir("2025.01.06-1000 planning");
    window.open(*find(window.everything, dir.filename().string()));
    auto history = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(dir / "summary-history", ec), fs::directory_iterator());
    };
    std::string original = testsupport::readText(dir / "summary.md");
    // Only blank lines around the text differ: nothing is written.
    window.editingSummary = dir;
    window.summaryText->setPlainText(QString::fromStdString("\n\n" + original + "\n\n"));
    window.commitSummaryEdit();
    EXPECT_FALSE(window.editingSummary);
    EXPECT_EQ(testsupport::readText(dir / "summary.md"), original);
    EXPECT_EQ(history(), 0);
    // An emptied summary is never saved.
    window.editingSummary = dir;
    window.summaryText->setPlainText(" \n ");
    window.commitSummaryEdit();
    EXPECT_EQ(testsupport::readText(dir / "summary.md"), original);
    // A real change archives the old text and writes the new one.
    window.editingSummary = dir;
    window.summaryText->setPlainText("## Decisions\n\n- Ship on Monday.\n");
    window.commitSummaryEdit();
    EXPECT_EQ(testsupport::readText(dir / "summary.md"), "## Decisions\n\n- Ship on Monday.\n");
    EXPECT_EQ(history(), 1);
    // While an edit of the shown meeting is open, redraws leave the page alone.
    window.editingSummary = dir;
    window.summaryText->setPlainText("typing…");
    window.showDetail();
    EXPECT_EQ(window.summaryText->toPlainText(), "typing…");
    window.editingSummary.reset();
}

TEST(RecordingsWindow, AskScopeKeepsItsFolderWhileItExists) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.showSection(Section::ask);
    EXPECT_EQ(window.askScope->itemText(0), "All meetings");
    int work = window.askScope->findData(QStringLiteral("Work"));
    ASSERT_GT(work, 0);
    window.askScope->setCurrentIndex(work);
    window.updateAskScope();
    EXPECT_EQ(window.askScope->currentData().toString(), "Work");
    // Renamed away: back to all meetings.
    Projects::rename("Work", "Jobs", library.root, window.everything);
    window.reload();
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.askScope->currentIndex(), 0);
    // The ask page is the meeting companion's chat.
    EXPECT_FALSE(window.askPage->findChild<QLabel*>(QStringLiteral("chat.unavailable")));
    EXPECT_TRUE(window.askScope->isVisibleTo(window.panel));
}

TEST(RecordingsWindow, PickingADayOpensTheFirstListedMeetingBeforeItsEnd) {
    Library library;
    RecordingsWindow window(library.root);
    ASSERT_TRUE(scanned(window));
    window.showSection(Section::home);
    // Three days ago: the first listed meeting that started before that day
    // ended is the customer call.
    window.miniMonthPicked(*parseIsoDate(localTime(3, 12, 0)));
    EXPECT_TRUE(window.recordingOpen);
    EXPECT_EQ(window.selected()->name, "2025.01.03-1600 customer");
    // A day before every meeting opens nothing.
    window.recordingOpen = false;
    auto before = window.selected();
    window.miniMonthPicked(*parseIsoDate(localTime(30, 12, 0)));
    EXPECT_FALSE(window.recordingOpen);
    EXPECT_EQ(window.selected()->name, before->name);
    // A view switch with no segment does nothing.
    window.homeViewSwitched(-1);
    EXPECT_EQ(window.homePage->mode(), RecordingsHomePage::Mode::agenda);
    window.homeViewSwitched(3);
    EXPECT_EQ(window.homePage->mode(), RecordingsHomePage::Mode::week);
}

// A search that finds nothing says so on the home page; the help on how
// recording starts is for a library that has nothing yet.
TEST(RecordingsWindow, ASearchWithoutHitsSaysSoInsteadOfTheEmptyLibraryHelp) {
    Library library;
    RecordingsWindow window(library.root);
    window.panel->resize(1240, 780);
    window.bringFront();
    ASSERT_TRUE(scanned(window));
    auto* home = window.homePage;
    for (const char* query : {"zebra crossing", "  zebra  "}) {
        window.sidebar->search()->setText(query);
        window.sidebar->searched();
        ASSERT_TRUE(scanned(window));
        EXPECT_TRUE(window.items.empty());
        EXPECT_TRUE(home->noResultsLine()->isVisibleTo(home));
        EXPECT_FALSE(home->nothingYet()->isVisibleTo(home));
        EXPECT_EQ(home->noResultsLine()->text(), QString::fromUtf8("No recordings match \u201Czebra%1\u201D.")
                                                     .arg(std::string(query) == "zebra crossing" ? " crossing" : ""));
    }
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        EXPECT_EQ(RecordingsHomePage::noResults("zebra"), QString::fromUtf8("По запросу «zebra» записей не нашлось."));
    }
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-home-no-results"));

    // Hits hide the line.
    window.sidebar->search()->setText("customer");
    window.sidebar->searched();
    ASSERT_TRUE(scanned(window));
    EXPECT_EQ(window.items.size(), 1u);
    EXPECT_FALSE(home->noResultsLine()->isVisibleTo(home));
    EXPECT_FALSE(home->nothingYet()->isVisibleTo(home));

    // An empty library without a search explains how recording starts.
    Library empty(false);
    RecordingsWindow fresh(empty.root);
    fresh.bringFront();
    ASSERT_TRUE(scanned(fresh));
    fresh.showSection(Section::home);
    EXPECT_TRUE(fresh.homePage->nothingYet()->isVisibleTo(fresh.homePage));
    EXPECT_FALSE(fresh.homePage->noResultsLine()->isVisibleTo(fresh.homePage));
}

// A meeting folder that arrives in the recordings root (put back from the
// trash) appears without a restart; one that leaves disappears. While the
// window is hidden the change waits until it shows.
TEST(RecordingsWindow, FoldersArrivingInTheRootAppearWithoutARestart) {
    Library library(false);
    const fs::path trash = library.home.path() / ".local/share/Trash/files";
    fs::create_directories(trash);
    const fs::path away = fixtures::write(trash, {"2025.01.06-1000 planning", "Weekly planning", localTime(0, 9, 0)});
    RecordingsWindow window(library.root);
    window.bringFront();
    ASSERT_TRUE(scanned(window));
    EXPECT_TRUE(window.everything.empty());

    fs::rename(away, library.dir("2025.01.06-1000 planning"));
    ASSERT_TRUE(testbus::waitUntil([&] { return window.everything.size() == 1; }));
    EXPECT_EQ(window.everything[0].title, "Weekly planning");

    window.panel->close();
    const int scans = window.scans;
    fs::rename(library.dir("2025.01.06-1000 planning"), away);
    // A timer set now for three times the watch's settling has fired: a
    // scan the change would bring was due before it.
    bool later = false;
    QTimer::singleShot(3 * RootWatch::settleMilliseconds, [&] { later = true; });
    ASSERT_TRUE(testbus::waitUntil([&] { return later; }, std::chrono::seconds(30)));
    EXPECT_EQ(window.scans, scans);
    EXPECT_EQ(window.everything.size(), 1u);
    window.bringFront();
    ASSERT_TRUE(testbus::waitUntil([&] { return window.scanning == 0 && window.everything.empty(); }));

    // A new root is the one watched.
    const fs::path other = library.home.path() / "Elsewhere";
    fs::create_directories(other);
    window.setRoot(other);
    ASSERT_TRUE(scanned(window));
    fs::rename(away, other / "2025.01.06-1000 planning");
    ASSERT_TRUE(testbus::waitUntil([&] { return window.everything.size() == 1; }));
}

TEST(RecordingsWindow, DroppedFilesGoToTheImport) {
    Library library(false);
    RecordingsWindow window(library.root);
    std::vector<fs::path> dropped;
    auto* content = window.panel->findChild<QWidget*>(QStringLiteral("recordings.content"));
    ASSERT_TRUE(content);
    auto* drop = dynamic_cast<MediaDropView*>(content);
    ASSERT_TRUE(drop);
    drop->onFiles({library.home.path() / "a.m4a"});  // no callback yet: nothing happens
    window.onImportFiles = [&](const std::vector<fs::path>& files) { dropped = files; };
    drop->onFiles({library.home.path() / "a.m4a", library.home.path() / "b.mp3"});
    EXPECT_EQ(dropped.size(), 2u);
    ASSERT_TRUE(scanned(window));
}

// The import line across the top of the window at its narrowest, in
// Russian: its text whole on one line beside the bar and Cancel.
TEST(RecordingsWindow, TheImportLineReadsWholeAtTheNarrowestSize) {
    Library library(false);
    interface_language::Scope scope(InterfaceLanguage::russian);
    RecordingsWindow window(library.root);
    window.panel->resize(860, 560);
    window.panel->show();
    ASSERT_TRUE(scanned(window));
    MediaImportStatusView& line = window.importStatus();
    MediaImportCoordinator::Update update;
    update.source = "/home/me/Quarterly planning with the sales team.m4a";
    update.index = 2;
    update.total = 5;
    update.stage = MediaImportCoordinator::Update::Stage::normalizing;
    update.fraction = 0.4;
    line.update(update);
    settle();
    EXPECT_EQ(window.panel->width(), 860);
    EXPECT_TRUE(line.sharesLineAt(line.width()));
    EXPECT_EQ(line.label()->linesAt(line.label()->width()), 1);
    EXPECT_TRUE(line.label()->text().endsWith(QStringLiteral("конвертация")));
    EXPECT_TRUE(screenshots::layoutProblems(&line).empty());
    // It keeps the window's margins, off the window's edges.
    const QPoint at = line.mapTo(window.panel, QPoint(0, 0));
    EXPECT_GE(at.x(), 16);
    EXPECT_GE(at.y(), 8);
    EXPECT_LE(at.x() + line.width(), window.panel->width() - 16);
    screenshots::saveBothLooks(window.panel, QStringLiteral("recordings-import-ru"));
}

TEST(RecordingsWindow, RemembersItsFrame) {
    Library library(false);
    {
        RecordingsWindow window(library.root);
        window.panel->setGeometry(120, 90, 1000, 700);
        window.bringFront();
        window.panel->close();
        EXPECT_FALSE(window.isVisible());
        ASSERT_TRUE(scanned(window));
    }
    RecordingsWindow again(library.root);
    EXPECT_EQ(again.panel->geometry().size(), QSize(1000, 700));
    ASSERT_TRUE(scanned(again));
}

TEST(RecordingsWindow, HomeFolderAndMeetingLayOutTidily) {
    Library library;
    // A few more meetings of this week for the calendars.
    library.write({"2025.01.05-0930 standup", "Team standup", localTime(1, 9, 30), 900, "Work", true, 4});
    library.write({"2025.01.04-1300 lunch", "Lunch with Carol", localTime(2, 13, 0), 3600, std::nullopt, true, 2});
    std::ofstream(library.dir("2025.01.06-1000 planning") / "marks.json") << "[125000, 611000]";
    RecordingsWindow::setTranscribing(std::string("2025.01.06-1400 now"));
    auto& report = ProcessingReport::shared();
    report.begin(library.dir("2025.01.06-1400 now"), std::string("Roadmap sync"), 1);
    report.plan({ProcessingProgress::Step::echo, ProcessingProgress::Step::speech, ProcessingProgress::Step::summary},
                library.dir("2025.01.06-1400 now"));
    report.step(ProcessingProgress::Step::speech, library.dir("2025.01.06-1400 now"));
    report.fraction(0.42);

    RecordingsWindow window(library.root);
    window.upcomingMeetings = [] {
        auto at = [](int days, int hour, int minute) { return *parseIsoDate(localTime(days, hour, minute)); };
        return std::vector<UpcomingMeeting>{
            {"Product sync", at(-1, 10, 0), at(-1, 10, 45), "Work", {{"Bob", "bob@example.test"}}, {}},
            {"Quarterly review with Acme", at(-2, 15, 0), at(-2, 16, 0), "Clients", {}, {}}};
    };
    window.panel->resize(1240, 780);
    ASSERT_TRUE(scanned(window));

    window.showSection(Section::home);
    const char* modes[] = {"agenda", "list", "day", "week", "month"};
    for (int m = 0; m < 5; ++m) {
        window.viewSwitch->setSelectedSegment(m);
        window.homeViewSwitched(m);
        screenshots::checkBothLooks(window.panel, QStringLiteral("recordings-home-") + QLatin1String(modes[m]));
    }
    window.viewSwitch->setSelectedSegment(0);
    window.homeViewSwitched(0);

    window.sidebar->row(Section::library)->click();
    window.tree->onFolder(Scope::project("Work"));
    screenshots::checkBothLooks(window.panel, QStringLiteral("recordings-folder"));

    window.open(*find(window.everything, "2025.01.06-1000 planning"));
    screenshots::checkBothLooks(window.panel, QStringLiteral("recordings-meeting"));
    window.pageSwitched(4);
    screenshots::checkBothLooks(window.panel, QStringLiteral("recordings-meeting-speakers"));

    report.end();
    RecordingsWindow::setTranscribing(std::nullopt);
}

// At the window's narrowest, in both languages and both looks, every text
// a user reads is whole: the sidebar's buttons (the update row among them),
// the home page, the library's heading beside its buttons, and a meeting's
// pages with their bars and actions (its summary being edited among them).
// Where a row has no room for every title, a button takes a second line or
// shows its picture alone with its title as its tip; nothing is cut. Only
// the recordings folder's path is cut in its middle by design, with the
// whole path as its tip.
TEST(RecordingsWindow, EveryTextIsWholeAtTheNarrowestSize) {
    Library library;
    for (auto language : {InterfaceLanguage::english, InterfaceLanguage::russian}) {
        interface_language::Scope scope(language);
        const QString suffix = language == InterfaceLanguage::russian ? QStringLiteral("-ru") : QString();
        RecordingsWindow window(library.root);
        window.setUpdateReady(std::string("2.1"));
        window.panel->resize(860, 560);
        window.panel->show();
        ASSERT_TRUE(scanned(window));
        ASSERT_EQ(window.panel->size(), QSize(860, 560));
        struct Place {
            const char* name;
            std::function<void()> go;
        };
        const Place places[] = {
            {"home", [&] { window.showSection(Section::home); }},
            {"library", [&] { window.showSection(Section::library); }},
            {"meeting", [&] { window.open(*find(window.everything, "2025.01.06-1000 planning")); }},
            {"meeting-editing", [&] { window.editSummaryButton->click(); }},
            {"meeting-transcript", [&] {
                 window.cancelEditButton->click();
                 window.pageSwitched(1);
             }},
            {"meeting-failed", [&] {
                 window.pageSwitched(0);
                 window.open(*find(window.everything, "2025.01.01-0900 failed"));
             }},
        };
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            place.go();
            settle();
            const QString name = QStringLiteral("recordings-narrow-") + QLatin1String(place.name) + suffix;
            screenshots::checkBothLooks(window.panel, name);
            for (const auto& cut : screenshots::shortenedTexts(window.panel, {window.rootPath}))
                ADD_FAILURE() << name.toStdString() << ": " << cut;
            // A button that shows its picture alone says what it does in its
            // tip (a greyed-out one may say why instead).
            for (auto* button : window.panel->findChildren<VeskButton*>()) {
                if (!button->isVisibleTo(window.panel) || button->title().isEmpty()) continue;
                if (button->layoutIn(QSizeF(button->rect().size())).showsTitle) continue;
                if (button->isEnabled())
                    EXPECT_EQ(button->toolTip().toStdString(), button->title().toStdString())
                        << button->objectName().toStdString();
                else
                    EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
            }
        }
    }
}
