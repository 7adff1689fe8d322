// The meeting actions driven through the recordings window on Qt's
// offscreen platform: a local language-model server, a local webhook, the
// file manager on the private session bus, and real session folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include <QApplication>
#include <QAbstractButton>
#include <QClipboard>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <mutex>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/MeetingChatView/MeetingChatView.h"
#include "scribwell/windows/RecordingsWindow/ChatPane.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/RecordingsWindow/RowTable.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessVariable.h"
#include "tests/support/RefusedCall.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StandInCommand.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;
using fixtures::localTime;
using fixtures::Session;

// A file manager on the private session bus that notes what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Both lists grow with each call, so a test can see how often it was asked as well as for
    // what.
    QStringList folders, items;
public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString&) { folders += uris; }
    void ShowItems(const QStringList& uris, const QString&) { items += uris; }
};

namespace {
// A home with a recordings root, a local model server answering summaries,
// and the window over it.
struct Desk {
    // Stands in for the model; its port is known once it has started, which is why the constructor
    // writes the config after that.
    testsupport::LoopbackServer model;
    // Counts requests, refused ones included. It is atomic because the server answers while the
    // test's own thread reads it.
    std::atomic<int> chats = 0;
    // Set to false, the chat endpoint answers with status 500 and no text.
    std::atomic<bool> modelAnswers = true;
    std::mutex bodiesMutex;
    std::vector<std::string> bodies;  // what the model was sent
    testsupport::TempHome home;
    // Built from the home's path, so `home` has to be declared before it; the same holds for the
    // variable below.
    fs::path root = home.path() / "Recordings";
    // The toolkit's trash is found through the process's environment.
    testsupport::ProcessVariable dataHome{"XDG_DATA_HOME", (home.path() / "data").c_str()};
    // Filled by the window's alert hook in place of message boxes, oldest first.
    std::vector<std::pair<std::string, std::string>> said;  // title, text
    std::unique_ptr<RecordingsWindow> window;
    // Found inside the window by show() and null until then; it must not be used once the window
    // is gone.
    MeetingDetailActions* actions = nullptr;
    // Kept by show() before it puts an automatic yes in its place, so a test about the dialog
    // itself can put it back.
    decltype(MeetingDetailActions::confirm) modalConfirm;  // the real question

    // The extra text is pasted in after the summary object has closed, so it has to start with a
    // comma, as in `, "delivery": {...}`.
    explicit Desk(const std::string& extraConfig = "") {
        fixtures::soundServer();
        model.server().Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The body is stored before the count goes up, so a test that has seen the count
                // rise will find the body there.
                std::lock_guard lock(bodiesMutex);
                bodies.push_back(req.body);
            }
            ++chats;
            if (!modelAnswers) {
                res.status = 500;
                return;
            }
            res.set_content(R"({"message": {"role": "assistant", "content": "## Summary\n\nA fresh summary."}})",
                            "application/json");
        });
        // Lists the one model "m", the same name the config below asks for.
        model.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models": [{"name": "m"}]})", "application/json");
        });
        model.start();
        fs::create_directories(root);
        home.write(".config/vesk-scribwell/config.json",
                   R"({"speaker_names": {"enabled": false}, "transcription": {"enabled": true},
                       "summary": {"enabled": true, "backend": "ollama", "ollama_model": "m",
                       "ollama_base_url": "http://127.0.0.1:)" +
                       std::to_string(model.port()) + "\"}" + extraConfig + "}");
        fs::create_directories(home.path() / "data");
    }
    // The window goes first, while the list its alert hook writes to and the folders it reads
    // still exist.
    ~Desk() { window.reset(); }
    // Gives the session a second of real sound in audio.m4a, while mic.caf is there in name but
    // holds no audio. Add meetings before show(), whose scan is what brings them into the window.
    fs::path add(Session s, bool audio = true) {
        fs::path dir = fixtures::write(root, s);
        if (audio) {
            fixtures::tone(dir / "audio.m4a", 1);
            std::ofstream(dir / "mic.caf") << "sound";
        }
        return dir;
    }
    void show() {
        window = std::make_unique<RecordingsWindow>(root);
        // Takes the place of the modal box, which would otherwise hold the test until somebody
        // closed it.
        window->alert = [this](const QString& title, const QString& text) {
            said.emplace_back(title.toStdString(), text.toStdString());
        };
        actions = window->findChild<MeetingDetailActions*>();
        ASSERT_TRUE(actions);
        modalConfirm = actions->confirm;
        // Questions are answered with yes unless a test sets its own answer afterwards.
        actions->confirm = [](const QString&, const QString&, const QString&) { return true; };
        // From here on the window's list is filled, so a test may open a meeting at once.
        ASSERT_TRUE(scanned());
    }
    bool scanned() {
        // Keeps the event loop turning until no scan is under way, and gives up with false after
        // 20 seconds.
        return testbus::waitUntil([&] { return window->scanning == 0; }, std::chrono::seconds(20));
    }
    // Opens the meeting in `dir` and waits until the detail shows it.
    void open(const fs::path& dir) {
        // The list is searched below, and a scan still running could leave the meeting out of it.
        ASSERT_TRUE(scanned());
        for (const auto& item : window->everything)
            if (item.dir == dir) {
                window->open(item);
                return;
            }
        FAIL() << "not in the library: " << dir;
    }
    bool settled() {
        // Work in the background, the scan that follows it and the window's own busy state may end
        // at different moments, so all three have to be over in the same check.
        return testbus::waitUntil([&] { return actions->idle() && window->scanning == 0 && !window->working; },
                                  std::chrono::seconds(30));
    }
    // Gives just the text of the latest alert, or an empty string when nothing was said, so it can
    // be printed in a failure message.
    std::string lastSaid() const { return said.empty() ? std::string() : said.back().second; }
};
}  // namespace

// Covers both ends of Finish processing: a meeting whose summary failed is taken to the model
// again, and one that owes nothing is answered with a message.
TEST(MeetingActions, FinishRetriesAFailedSummaryThroughTheModel) {
    Desk desk;
    // By position the fields after the length are project, transcript, voices, summary, notes and
    // extra metadata: there is a transcript but no summary, and the metadata records why.
    auto failed = desk.add({"2025.01.01-0900 failed", "Kickoff", localTime(1, 9, 0), 1200, std::nullopt, true, 2, false,
                            std::nullopt, R"(,"summary_status":"failed","summary_error":"No model answered")"});
    auto done = desk.add({"2025.01.02-0900 done", "Done", localTime(0, 9, 0)});
    desk.show();

    desk.open(failed);
    EXPECT_TRUE(desk.window->finishButton->isEnabled());
    desk.window->finishButton->click();
    // The click comes back before the work is done, so the busy state can be checked here without
    // waiting.
    EXPECT_TRUE(desk.window->working);
    EXPECT_FALSE(desk.window->finishButton->isEnabled());
    EXPECT_TRUE(desk.window->busyLabel->isVisibleTo(desk.window->panel));
    ASSERT_TRUE(desk.settled());
    // At least one request is asked for, not an exact number, as the summary may take more than
    // one.
    EXPECT_GE(desk.chats.load(), 1);
    EXPECT_NE(platform::readFile(failed / "summary.md").value_or("").find("A fresh summary."), std::string::npos);
    EXPECT_TRUE(desk.said.empty()) << desk.lastSaid();
    EXPECT_TRUE(desk.window->summaryText->toPlainText().contains("A fresh summary."));

    // Nothing owed: told so, and no model is asked.
    int chats = desk.chats;
    desk.open(done);
    // Called directly, so the answer does not depend on whether the button can be pressed for a
    // finished meeting.
    desk.actions->finishClicked();
    EXPECT_EQ(desk.lastSaid(), "Everything that can be done here is already done.");
    // The alert's title is the meeting's own title.
    EXPECT_EQ(desk.said.back().first, "Done");
    // The number is compared with the one taken before, as the first half has already used the
    // model.
    EXPECT_EQ(desk.chats.load(), chats);
}

// Follows a request for a new transcript from the question to the waiting state: what is written,
// who is told, and what the window offers meanwhile.
TEST(MeetingActions, TranscribeAgainAsksFirstAndNudgesTheQueue) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 m", "Meeting", localTime(0, 9, 0)});
    desk.show();
    std::vector<fs::path> nudged;
    // Stands for whoever runs the queue; it notes the folder of each nudge, so a second nudge
    // would show up as a second entry.
    desk.window->onRetranscribe = [&](const fs::path& d) { nudged.push_back(d); };
    desk.open(dir);

    // Cancel writes nothing.
    desk.actions->confirm = [](const QString& message, const QString&, const QString&) {
        EXPECT_EQ(message, "Transcribe Meeting again?");
        return false;
    };
    desk.window->retranscriptionMenu->actions()[1]->trigger();  // with Whisper
    // The menu entry was triggered, so it is the answer no that keeps the request file away.
    EXPECT_FALSE(fs::exists(dir / "transcribe.requested"));

    desk.actions->confirm = [](const QString&, const QString&, const QString&) { return true; };
    desk.window->retranscriptionMenu->actions()[1]->trigger();
    // A request is three things together: the marker file, the engine kept in the session's state,
    // and one nudge with this folder.
    EXPECT_TRUE(fs::exists(dir / "transcribe.requested"));
    EXPECT_EQ(SessionState::value(dir, "transcription_engine"), nlohmann::json("whisper"));
    EXPECT_EQ(nudged, std::vector<fs::path>{dir});
    // The buttons follow from the scanned state of the folder, so the checks below have to wait
    // for the scan.
    ASSERT_TRUE(desk.scanned());
    // Waiting: the button says so and what starts it, beside it as well as
    // on it, Finish processing is there to press, and a second request is refused.
    EXPECT_FALSE(desk.window->retranscribeButton->isEnabled());
    EXPECT_TRUE(desk.window->finishButton->isEnabled());
    const QString why = "A new transcript is waiting its turn; Finish processing starts it.";
    EXPECT_EQ(desk.window->retranscribeButton->toolTip(), why);
    EXPECT_EQ(desk.window->busyLabel->text(), why);
    EXPECT_FALSE(desk.window->busyLabel->isHidden());
    screenshots::saveBothLooks(desk.window->panel, "meeting-retranscribe-waiting");
    // The new version, chosen: the summary shown says it is the previous
    // transcript's, and Rebuild says why it waits.
    int requested = -1;
    // The index stays -1 when no version is marked as a request, which the assertion below catches
    // before it is used.
    for (size_t i = 0; i < desk.window->versions.size(); ++i)
        if (desk.window->versions[i].isRequest) requested = int(i);
    ASSERT_GE(requested, 0);
    desk.window->versionSelector->setCurrentIndex(requested);
    // Qt's combo boxes send activated for a choice made by the user and not for one made in code,
    // so it is sent by hand.
    Q_EMIT desk.window->versionSelector->activated(requested);
    EXPECT_TRUE(desk.window->summaryText->toPlainText().startsWith(
        "This summary belongs to the previous transcript. A new one is written once the new transcript is made."))
        << desk.window->summaryText->toPlainText().toStdString();
    EXPECT_FALSE(desk.window->rebuildButton->isEnabled());
    EXPECT_EQ(desk.window->rebuildButton->toolTip(), "The summary is written from the new transcript once it is made.");
    screenshots::saveBothLooks(desk.window->panel, "meeting-retranscribe-new-version");
    // No engine is named this time, and the request is still refused, as the marker of the first
    // one is there.
    desk.actions->retranscribeWithEngine(std::nullopt);
    EXPECT_EQ(desk.lastSaid(), "A new transcript of this recording is already waiting its turn.");
}

// A claim says that some stage is working on the folder. Deleting has to look for one twice,
// because a stage can start while the question is on the screen.
TEST(MeetingActions, DeleteIsRefusedWhileClaimedBeforeAndAfterTheQuestion) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 m", "Meeting", localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);

    // Plays a transcription that is already running before the button is pressed.
    SessionClaim::acquire(dir, SessionClaim::Stage::transcribe);
    int asked = 0;
    // The comma counts the question and then answers yes, so a count of 0 shows that the refusal
    // came before any question.
    desk.actions->confirm = [&](const QString&, const QString&, const QString&) { return ++asked, true; };
    desk.window->deleteButton->click();
    EXPECT_EQ(asked, 0);
    EXPECT_NE(desk.lastSaid().find("working on this recording"), std::string::npos);
    SessionClaim::release(dir);

    // Claimed while the question was open.
    desk.actions->confirm = [&](const QString& message, const QString&, const QString&) {
        EXPECT_EQ(message, "Move Meeting to the Trash?");
        // Taking the claim inside the answer puts it exactly between the first look and the move
        // to the trash.
        SessionClaim::acquire(dir, SessionClaim::Stage::finish);
        return true;
    };
    // Removes the first refusal, so that the size of 1 below counts the second one alone.
    desk.said.clear();
    desk.window->deleteButton->click();
    EXPECT_EQ(desk.said.size(), 1u);
    // The answer was yes, yet the folder has to stay, since the claim appeared in the meantime.
    EXPECT_TRUE(fs::exists(dir / "meta.json"));
    SessionClaim::release(dir);

    // With no claim left the same click goes through, which shows that the claims were what
    // stopped the other two.
    desk.actions->confirm = [](const QString&, const QString&, const QString&) { return true; };
    desk.window->deleteButton->click();
    EXPECT_FALSE(fs::exists(dir));
    // The trash lies under the data home that Desk sets for the process. Finding the transcript
    // there shows that the folder was moved with its contents.
    EXPECT_TRUE(fs::exists(desk.home.path() / "data/Trash/files" / dir.filename() / "transcript.json"));
    ASSERT_TRUE(desk.scanned());
    EXPECT_TRUE(desk.window->everything.empty());
}

// After a delete the meeting that takes the deleted one's place is shown
// with its own folder: the crumbs and the tree name where it is.
TEST(MeetingActions, AfterADeleteTheCrumbsNameTheFolderOfTheMeetingShown) {
    Desk desk;
    // The meeting of today and the one of yesterday are in different folders, so crumbs left over
    // from the deleted one would be noticed.
    auto planning = desk.add({"2025.01.02-0900 planning", "Planning", localTime(0, 9, 0), 1800, "Work"});
    auto call = desk.add({"2025.01.01-0900 call", "Customer call", localTime(1, 9, 0), 1800, "Clients/Acme"});
    desk.show();
    desk.window->showSection(RecordingsWindow::Section::library);
    desk.open(call);
    auto crumbs = [&] {
        std::vector<std::string> out;
        // The crumbs are buttons or labels placed directly in the bar. Labels without text are
        // left out, so the list holds just the names in their order.
        for (QWidget* w : desk.window->crumbs->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (auto* b = qobject_cast<VeskButton*>(w)) out.push_back(b->title().toStdString());
            else if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) out.push_back(l->text().toStdString());
        }
        return out;
    };
    // The slash in "Clients/Acme" makes two crumbs, one for each level.
    EXPECT_EQ(crumbs(), (std::vector<std::string>{"Library", "Clients", "Acme", "Customer call"}));

    desk.window->deleteButton->click();
    ASSERT_TRUE(desk.settled());
    // Lets queued layout and deletion of old widgets finish, so that crumbs of the former meeting
    // are not counted.
    fixtures::settle();
    EXPECT_FALSE(fs::exists(call));
    ASSERT_TRUE(desk.window->selected());
    EXPECT_EQ(desk.window->selected()->dir, planning);
    EXPECT_TRUE(desk.window->recordingOpen);
    // The folder chosen in the tree has to move along with the meeting shown, from Clients/Acme to
    // Work.
    EXPECT_EQ(desk.window->folder, RecordingFilter::Scope::project("Work"));
    EXPECT_EQ(crumbs(), (std::vector<std::string>{"Library", "Work", "Planning"}));
    screenshots::saveBothLooks(desk.window->panel, "recordings-after-delete");
}

// Takes one summary through every way an edit can end: saved unchanged, cancelled, left for
// another meeting, undone from the history, and failed on disk.
TEST(MeetingActions, SummaryEditsAreStoredWithTheirHistoryAndNeverDropped) {
    Desk desk;
    auto first = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    auto second = desk.add({"2025.01.02-1000 b", "Second", localTime(0, 10, 0)});
    desk.show();
    auto& w = *desk.window;
    desk.open(first);
    // The fixture writes the same summary for both meetings, so this text also serves to check the
    // second one further down.
    const std::string stored = *platform::readFile(first / "summary.md");

    // Save without a change: no history, file untouched.
    w.editSummaryButton->click();
    EXPECT_EQ(w.editSummaryButton->title(), "Save");
    EXPECT_TRUE(w.cancelEditButton->isVisibleTo(w.panel));
    EXPECT_EQ(w.summaryText->toPlainText().toStdString(), stored);
    // Blank lines at the end do not count as a change, so saving must neither archive nor rewrite
    // anything.
    w.summaryText->setPlainText(w.summaryText->toPlainText() + "\n\n");
    w.editSummaryButton->click();
    EXPECT_TRUE(SummaryHistory::versions(first).empty());

    // Cancel drops the typing.
    w.editSummaryButton->click();
    w.summaryText->setPlainText("Thrown away");
    w.cancelEditButton->click();
    // The file is compared as a whole, as the typed text must not reach the disk even for a moment
    // that leaves a trace.
    EXPECT_EQ(platform::readFile(first / "summary.md"), stored);
    EXPECT_EQ(w.editSummaryButton->title(), "Edit");

    // Editing, then choosing another meeting: stored into the first meeting.
    w.editSummaryButton->click();
    w.summaryText->setPlainText("  Edited by hand.  \n");
    // No save is pressed: opening another meeting is what stores the edit.
    desk.open(second);
    // The text is trimmed and given one newline at its end, so "  Edited by hand.  \n" is stored
    // as "Edited by hand.\n".
    EXPECT_EQ(platform::readFile(first / "summary.md"), "Edited by hand.\n");
    EXPECT_EQ(SummaryHistory::versions(first).size(), 1u);
    // The typed text belongs to the meeting it was started in and must not land in the one just
    // opened.
    EXPECT_EQ(platform::readFile(second / "summary.md"), stored);

    // Bring back the archived one: the history grows by one.
    desk.open(first);
    // One entry for the current summary and one for the archived version, with the current one
    // first.
    ASSERT_EQ(w.historyPicker->count(), 2);
    w.historyPicker->setCurrentIndex(1);
    // Choosing an index in code does not count as the user's choice, so the handler is called
    // directly.
    desk.actions->historyPicked(1);
    EXPECT_TRUE(w.restoreButton->isVisibleTo(w.panel));
    EXPECT_TRUE(w.summaryText->toPlainText().contains("Ship the plan on Friday."));
    w.restoreButton->click();
    EXPECT_EQ(platform::readFile(first / "summary.md"), stored);
    // Restoring archives the text it replaces: the original went in with the edit, and now the
    // edit follows it, which makes two.
    EXPECT_EQ(SummaryHistory::versions(first).size(), 2u);
    EXPECT_FALSE(w.restoreButton->isVisibleTo(w.panel));

    // A save that fails keeps the editor open with the text, and says so.
    w.editSummaryButton->click();
    w.summaryText->setPlainText("Must not be lost.");
    // A plain file where the history folder should be makes archiving fail. The real history is
    // only moved aside, into the other meeting's folder.
    fs::rename(first / "summary-history", second / "moved-away");
    std::ofstream(first / "summary-history") << "in the way";
    w.editSummaryButton->click();
    EXPECT_NE(desk.lastSaid().find("couldn't be saved"), std::string::npos);
    EXPECT_EQ(w.editSummaryButton->title(), "Save");
    // The editor is now the one place that holds this text, so it must stay open, writable and
    // tied to the same meeting.
    EXPECT_EQ(w.summaryText->toPlainText(), "Must not be lost.");
    EXPECT_FALSE(w.summaryText->isReadOnly());
    EXPECT_EQ(w.editingSummary, first);
    // With the obstacle gone the same editor can be saved again, without typing the text a second
    // time.
    fs::remove(first / "summary-history");
    w.editSummaryButton->click();
    EXPECT_EQ(platform::readFile(first / "summary.md"), "Must not be lost.\n");
    EXPECT_EQ(w.editSummaryButton->title(), "Edit");
}

// Follows one template of the user's own from being made to being deleted, with a summary rebuilt
// in between and a failing model at the end.
TEST(MeetingActions, TemplatesArePickedMadeAndRebuiltWith) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    auto& w = *desk.window;
    desk.open(dir);
    // Lists the ids behind the entries in menu order. A separator carries no data and so appears
    // as an empty string.
    auto ids = [&] {
        std::vector<std::string> list;
        for (int i = 0; i < w.templatePicker->count(); ++i) list.push_back(w.templatePicker->itemData(i).toString().toStdString());
        return list;
    };
    // The standard template is picked; a separator, then "New template…" closes the menu.
    EXPECT_EQ(w.templatePicker->currentData().toString(), "standard");
    ASSERT_GE(w.templatePicker->count(), 3);
    EXPECT_EQ(ids().back(), "action:new");
    EXPECT_EQ(ids()[ids().size() - 2], "");  // the separator

    // Cancel in the dialog writes nothing and selects the template in effect again.
    desk.actions->askForTemplate = [](const std::string&, const std::string&, bool) { return std::nullopt; };
    int newAt = w.templatePicker->count() - 1;
    w.templatePicker->setCurrentIndex(newAt);
    // Called directly because an index set in code is not reported as the user's choice.
    desk.actions->templatePicked(newAt);
    EXPECT_EQ(w.templatePicker->currentData().toString(), "standard");
    // Nothing stored means that the meeting goes on following the standard template.
    EXPECT_FALSE(SessionState::value(dir, "summary_template"));

    // Saved: the meeting follows it, and it can be changed.
    desk.actions->askForTemplate = [](const std::string& title, const std::string& text, bool deletable) {
        // A new template starts with no title but with some text to work from, and there is
        // nothing to delete yet.
        EXPECT_EQ(title, "");
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(deletable);
        return MeetingDetailActions::TemplateAnswer{std::pair<std::string, std::string>("Standup", "Only blockers."), false};
    };
    // Taken afresh, as the menu may have been filled again since the cancelled attempt.
    newAt = w.templatePicker->count() - 1;
    w.templatePicker->setCurrentIndex(newAt);
    desk.actions->templatePicked(newAt);
    // The id is made from the title, so "Standup" becomes "own:Standup", and it is stored with the
    // meeting.
    EXPECT_EQ(SessionState::value(dir, "summary_template"), nlohmann::json("own:Standup"));
    EXPECT_EQ(w.templatePicker->currentData().toString(), "own:Standup");
    EXPECT_EQ(ids().back(), "action:edit");
    EXPECT_EQ(w.templatePicker->itemText(w.templatePicker->count() - 1), "Change \u201CStandup\u201D…");

    // Rebuild with it: a new summary from the model, the old one archived.
    w.rebuildButton->click();
    ASSERT_TRUE(desk.settled());
    EXPECT_NE(platform::readFile(dir / "summary.md").value_or("").find("A fresh summary."), std::string::npos);
    // One version in the history: the summary the fixture wrote, put aside when the new one came.
    EXPECT_EQ(SummaryHistory::versions(dir).size(), 1u);
    EXPECT_TRUE(desk.said.empty()) << desk.lastSaid();

    // Delete from the change dialog: the file and the meeting's choice go.
    desk.actions->askForTemplate = [](const std::string& title, const std::string&, bool deletable) {
        EXPECT_EQ(title, "Standup");
        EXPECT_TRUE(deletable);
        // No text together with true means delete; in the answer above it was a title and text
        // together with false.
        return MeetingDetailActions::TemplateAnswer{std::nullopt, true};
    };
    int editAt = w.templatePicker->count() - 1;
    w.templatePicker->setCurrentIndex(editAt);
    desk.actions->templatePicked(editAt);
    // Without this the meeting would go on naming a template that is no longer there.
    EXPECT_FALSE(SessionState::value(dir, "summary_template"));
    EXPECT_EQ(w.templatePicker->currentData().toString(), "standard");
    for (const auto& t : SummaryTemplates::own()) EXPECT_NE(t.id, "own:Standup");

    // A model that fails: the summary stays and the user is told why.
    desk.modelAnswers = false;
    w.rebuildButton->click();
    ASSERT_TRUE(desk.settled());
    EXPECT_FALSE(desk.lastSaid().empty());
    // This is the text of the rebuild that worked, so the failed one has neither emptied nor
    // replaced the file.
    EXPECT_NE(platform::readFile(dir / "summary.md").value_or("").find("A fresh summary."), std::string::npos);
}

// Gives a voice a name through a link in the conversation and takes it away through the field on
// the Speakers page; both end in the same record on disk.
TEST(MeetingActions, NamesAreGivenFromTheConversationAndTheSpeakersTab) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    auto& w = *desk.window;
    desk.open(dir);

    // A name link in the conversation opens the prompt with the current name.
    desk.actions->askForSpeakerName = [](const std::string& current, const std::string& placeholder) {
        // The fixture names just "me", so this voice has no name yet and its label is offered as
        // the placeholder.
        EXPECT_EQ(current, "");
        EXPECT_EQ(placeholder, "them A");
        return std::optional<std::string>("Bob");
    };
    // The label travels in the link with its space written as %20, and has to come out as "them A"
    // again.
    w.transcriptText->anchorClicked(QUrl(QStringLiteral("scribwell-speaker:them%20A")));
    EXPECT_EQ(SpeakerNameRecord::read(dir)->speakers.at("them A").name, "Bob");
    ASSERT_TRUE(desk.scanned());
    EXPECT_TRUE(w.transcriptText->toPlainText().contains("Bob\nLine 1"));

    // Clearing a row's field clears the name.
    QLineEdit* field = nullptr;
    // The object name of a row's field ends in a newline and the voice's label, which tells the
    // rows apart.
    for (auto* f : w.speakersStack->findChildren<QLineEdit*>())
        if (f->objectName().endsWith("\nthem A")) field = f;
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Bob");
    field->clear();
    // Clearing the text alone submits nothing, so the Return key is played here.
    Q_EMIT field->returnPressed();
    // The voice keeps its entry in the record and loses just the name; at() would throw if the
    // entry were gone.
    EXPECT_FALSE(SpeakerNameRecord::read(dir)->speakers.at("them A").name);

    // A chip shows the Speakers page.
    ASSERT_TRUE(desk.scanned());
    // Starts from the first page, so that reaching the Speakers page can be put down to the chip.
    w.pageSwitched(0);
    w.speakerChips->findChildren<VeskButton*>().front()->click();
    EXPECT_EQ(w.detailTabs->currentWidget()->property("tabIdentifier").toString(), "speakers");
}

// Clicks on links in the summary are told apart by their scheme, while a time in the conversation
// is handled by the player.
TEST(MeetingActions, LinksOpenOnlyWhatIsSafeAndSeekLinksMoveThePlayer) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    // Replaces the one second of sound from add() before the window loads it, so that a seek to
    // 2.5 seconds has somewhere to go.
    fixtures::tone(dir / "audio.m4a", 4);
    desk.show();
    desk.open(dir);
    std::vector<QUrl> opened;
    // The opener is shared by the whole process, so the former one is kept and put back once the
    // clicks are done.
    auto saved = MeetingChatView::externalOpener();
    MeetingChatView::externalOpener() = [&](const QString& href) { opened.push_back(QUrl(href)); };
    // Of these five two may reach the opener, the web address and the mail address. The malformed
    // seek link has to be dropped as well, not handed on.
    for (const char* link : {"https://example.com/a", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example",
                             "scribwell-seek:x"})
        desk.window->summaryText->anchorClicked(QUrl(QString::fromLatin1(link)));
    MeetingChatView::externalOpener() = saved;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), "https://example.com/a");
    EXPECT_EQ(opened[1].toString(), "mailto:a@b.example");

    // A time in the conversation moves the player there and plays.
    auto* player = desk.window->player;
    // The sound is loaded in the background, and a seek before that would have nothing to act on.
    ASSERT_TRUE(testbus::waitUntil([&] { return !player->isLoading(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(player->hasPlayer());
    ASSERT_TRUE(testbus::waitUntil([&] { return player->duration() > 3; }, std::chrono::seconds(10)));
    // The link counts in milliseconds and the player in seconds: 2500 becomes 2.5.
    desk.window->transcriptText->anchorClicked(QUrl(QStringLiteral("scribwell-seek:2500")));
    EXPECT_TRUE(testbus::waitUntil([&] { return player->currentTime() >= 2.5; }, std::chrono::seconds(10)))
        << player->currentTime();
    // Ends the playing before the window is taken down.
    player->stop();
}

// Opening a folder and showing an export go to the file manager as two different calls, and the
// fake one records both.
TEST(MeetingActions, OpenFolderAsksTheFileManagerOnTheSessionBus) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    FakeFileManager manager;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Fails when the name is already taken on the bus, in which case the calls would go to
    // somebody else.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    desk.show();
    desk.open(dir);
    desk.window->openFolderButton->click();
    // The manager is given an address, not a path: the space in the folder's name has to arrive as
    // %20.
    EXPECT_EQ(manager.folders,
              QStringList{QUrl::fromLocalFile(QString::fromStdString(dir.string())).toString(QUrl::FullyEncoded)});
    // "Send…" makes the export in a folder of its own and shows it, each time anew.
    desk.actions->sendExport();
    desk.actions->sendExport();
    ASSERT_EQ(manager.items.size(), 2);
    // A fresh folder for each export keeps a second one from changing a file that may still be in
    // use from the first.
    EXPECT_NE(manager.items[0], manager.items[1]);
    fs::path sent = QUrl(manager.items[0]).toLocalFile().toStdString();
    // The file is named after the meeting's title, not after its folder.
    EXPECT_EQ(sent.filename(), "First.md");
    std::string text = platform::readFile(sent).value_or("");
    EXPECT_NE(text.find("Ship the plan on Friday."), std::string::npos);
    EXPECT_EQ(text.find("Line 3 about"), std::string::npos);
    // The manager lives in this function, and the next test relies on a bus that has no file
    // manager.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

// With no file manager on this desktop (the opening command finds nothing to
// open a folder with), the window says so and names the place, for "Open
// recordings folder", "Open folder" and "Send…".
TEST(MeetingActions, WithNoFileManagerTheWindowSaysWhereThingsAre) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);
    // Found in place of the real xdg-open for as long as this object lives, and it reports that it
    // has nothing to open a folder with.
    testsupport::StandInCommand opener("xdg-open", testsupport::openerWithNothingToOpen);
    const std::string noFileManager = ": no file manager is set up to open it (xdg-open found none).";

    desk.window->openRootButton->click();
    // The answer comes from a command that runs on its own, so the alert appears some time after
    // the click.
    ASSERT_TRUE(testbus::waitUntil([&] { return desk.said.size() == 1; }, std::chrono::seconds(20)));
    // The alert is titled by what was asked for: the recordings folder here, the meeting's title
    // in the two cases below.
    EXPECT_EQ(desk.said[0], std::make_pair(std::string("Recordings folder"),
                                           "Couldn't show " + desk.root.string() + noFileManager));

    desk.window->openFolderButton->click();
    ASSERT_TRUE(testbus::waitUntil([&] { return desk.said.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(desk.said[1], std::make_pair(std::string("First"), "Couldn't show " + dir.string() + noFileManager));

    // The file to send is made all the same; the window names it.
    desk.actions->sendExport();
    ASSERT_TRUE(testbus::waitUntil([&] { return desk.said.size() == 3; }, std::chrono::seconds(20)));
    const std::string& sent = desk.said[2].second;
    const std::string ready = "The file to send is ready. Couldn't show ";
    ASSERT_TRUE(sent.starts_with(ready)) << sent;
    // Cuts the known beginning and the known end from the message; what is left in the middle is
    // the path.
    const fs::path file = sent.substr(ready.size(), sent.size() - ready.size() - noFileManager.size());
    EXPECT_EQ(file.filename(), "First.md");
    EXPECT_NE(platform::readFile(file).value_or("").find("Ship the plan on Friday."), std::string::npos);
}

// "Send…" that cannot make the file it shares says so in a sentence that
// names the place and the reason, instead of a library's error: a sandbox
// that refuses new folders, and the scratch folder on a full disk.
TEST(MeetingActions, SendSaysWhereAndWhyTheFileCannotBeMade) {
    // Both refusals end with this same advice, whatever the reason before it.
    const std::string instead = ". Save as Markdown… puts it in a folder you choose instead.";
    {
        // A sandbox that refuses every new folder: the program's scratch
        // folder can't be set up (the place named), and no file is made.
        const fs::path place = platform::PrivateTemp::sharedFolder();
        MeetingRules::FileToSend made;
        std::string why;
        // The outcome comes back through `made`. A false result means that the refusal could not
        // be set up here, and `why` says what stood in the way.
        const bool ran = testsupport::runWithCallRefused(
            SYS_mkdir, EPERM,
            [&] {
                // Folders can be made through either of two system calls, so refusing one alone
                // would leave the other way open.
                if (testsupport::refuseCallOnThisThread(SYS_mkdirat, EPERM) != 0) return;
                made = MeetingRules::fileToSend("# First\n", "First.md");
            },
            why);
        if (!ran) GTEST_SKIP() << why;
        EXPECT_FALSE(made.file);
        EXPECT_EQ(made.refusal,
                  "The file to send couldn't be made in " + place.string() + ": Vesk isn't allowed to write there" + instead);
    }

    // One mebibyte (1 << 20 bytes), small enough to be filled in no time. Where such a disk cannot
    // be mounted the rest is skipped.
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);
    // The program's scratch folder goes where TMPDIR points, here the full disk.
    testsupport::ProcessVariable runtime("XDG_RUNTIME_DIR", nullptr), scratch("TMPDIR", disk.path().c_str());
    // Filled after the meeting has been written and opened, so the export is the first thing to
    // meet the full disk.
    disk.fill();
    desk.actions->sendExport();
    ASSERT_EQ(desk.said.size(), 1u);
    EXPECT_EQ(desk.said[0].first, "First");
    const fs::path place = platform::PrivateTemp::directory();
    // Two levels below the disk: this shows that the scratch folder really went there and that the
    // message names the right place.
    EXPECT_EQ(place.parent_path().parent_path(), disk.path());
    EXPECT_EQ(desk.said[0].second, "The file to send couldn't be made in " + place.string() + ": the disk is full" + instead);
    // As the window shows it.
    desk.window->alert = nullptr;
    // Has to be set up before the export, as the window's own box holds the call below until it is
    // closed.
    fixtures::pictureAlertThenClose(QStringLiteral("recordings-send-not-made"));
    desk.actions->sendExport();
}

namespace {
// Once the modal dialog named `name` shows, runs `answer` on it.
void whenShown(const QString& name, std::function<void(QWidget*)> answer) {
    // Call this before the action that opens the dialog. A modal dialog keeps that action from
    // returning, but runs an event loop in which this timer still fires.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, name, answer] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == name && top->isVisible()) {
                // Stopped before the answer runs, because the answer may turn the event loop
                // itself and would then be entered a second time.
                timer->stop();
                // The function running now belongs to the timer's connection, so the timer may go
                // only after it has returned.
                timer->deleteLater();
                answer(top);
                return;
            }
    });
    timer->start();
}

void press(QWidget* dialog, const char* button) {
    // Buttons are found by object name, which stays the same in every interface language.
    auto* b = dialog->findChild<QAbstractButton*>(QLatin1String(button));
    ASSERT_TRUE(b) << button;
    b->click();
}
}  // namespace

// Uses the real dialogs where the other tests mostly replace them with ready answers. Each answer
// is arranged first, then the action is started.
TEST(MeetingActions, TheDialogsAskAndAnswer) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);
    // Puts back the real question that show() had replaced with an automatic yes.
    desk.actions->confirm = desk.modalConfirm;
    // Cancel in the delete question keeps the meeting.
    whenShown("meeting.confirm", [](QWidget* dialog) { press(dialog, "meeting.confirm.cancel"); });
    // Comes back once the dialog has been cancelled, so the folder can be checked right after it.
    desk.window->deleteButton->click();
    EXPECT_TRUE(fs::exists(dir / "meta.json"));

    // The delivery form: a stored token is never shown, only said to be there, and kept when left empty.
    platform::writeFileAtomically(Config::keysDir() / "telegram", "stored:token");
    whenShown("delivery.dialog", [](QWidget* dialog) {
        auto* token = dialog->findChild<QLineEdit*>("delivery.telegram.token");
        ASSERT_TRUE(token);
        EXPECT_TRUE(token->text().isEmpty());
        EXPECT_EQ(token->placeholderText(), "Telegram: token saved, type to replace");
        EXPECT_EQ(token->echoMode(), QLineEdit::Password);
        // The spaces around the address are there to be trimmed, as the stored value below shows.
        dialog->findChild<QLineEdit*>("delivery.webhook")->setText(" https://hooks.example/x ");
        press(dialog, "delivery.save");
    });
    desk.actions->setUpDeliveryClicked();
    EXPECT_EQ(Config::delivery().webhookURL, "https://hooks.example/x");
    // The token field was empty when the form was saved, and that must not wipe the stored one.
    EXPECT_EQ(platform::readFile(Config::keysDir() / "telegram"), "stored:token");

    // Replace a word: Cancel writes nothing and redraws nothing.
    whenShown("transcript.replace.dialog", [](QWidget* dialog) {
        // "Line" does occur in the transcript, so it is the cancelling, and not a missing word,
        // that leaves the files alone.
        dialog->findChild<QLineEdit*>("transcript.replace.wrong")->setText("Line");
        press(dialog, "transcript.replace.cancel");
    });
    desk.window->replaceWordButton->click();
    // A replacement keeps the former transcript under this name, so its absence shows that none
    // took place.
    EXPECT_FALSE(fs::exists(dir / "transcript.original.json"));
    EXPECT_TRUE(desk.said.empty()) << desk.lastSaid();
}

// The questions before transcribing a meeting again and before moving it to
// the trash, for a meeting with a long title: the frame names the action, in
// a dialog wide enough to show it whole with the program's name after it;
// the question, title and all, is the dialog's message, whole on its lines.
TEST(MeetingActions, TheQuestionsShowTheirTitlesWhole) {
    const std::string title = "Quarterly planning with the infrastructure, platform and data teams";
    // One case: the name of its picture, the frame title and message to expect, and the action
    // that raises the question.
    struct Question {
        const char* name;
        QString frame, message;
        std::function<void(Desk&)> ask;
    };
    for (const auto language : {InterfaceLanguage::english, InterfaceLanguage::russian}) {
        // Holds for one turn of the loop. It is set before the window is built, so the window's
        // texts are made in this language.
        interface_language::Scope scope(language);
        const bool russian = language == InterfaceLanguage::russian;
        Desk desk;
        auto dir = desk.add({"2026.05.12-1030 planning", title, localTime(0, 10, 30)});
        desk.show();
        desk.open(dir);
        desk.actions->confirm = desk.modalConfirm;
        const Question questions[] = {
            {"meeting-confirm-retranscribe", russian ? "Расшифровать заново" : "Transcribe again",
             QString::fromStdString(russian ? "Расшифровать «" + title + "» заново?" : "Transcribe " + title + " again?"),
             [](Desk& d) { d.actions->retranscribeWithEngine(std::nullopt); }},
            {"meeting-confirm-trash", russian ? "В корзину" : "Move to Trash",
             QString::fromStdString(russian ? "Переместить «" + title + "» в корзину?"
                                            : "Move " + title + " to the Trash?"),
             [](Desk& d) { d.window->deleteButton->click(); }},
        };
        for (const auto& q : questions) {
            const QString shot = QString::fromLatin1(q.name) + (russian ? "-ru" : "");
            bool asked = false;
            // May refer to the locals around it, since the action below does not return until the
            // dialog is closed.
            whenShown("meeting.confirm", [&](QWidget* dialog) {
                asked = true;
                EXPECT_EQ(dialog->windowTitle(), q.frame);
                EXPECT_GE(dialog->width(), DialogTitle::frameWidth(q.frame)) << q.name;
                // Stays false when no label carries the message. With one, the height its text
                // needs at its present width must not exceed the height it has.
                bool whole = false;
                for (auto* label : dialog->findChildren<QLabel*>())
                    if (label->text() == q.message) whole = label->heightForWidth(label->width()) <= label->height();
                EXPECT_TRUE(whole) << q.name;
                screenshots::checkBothLooks(dialog, shot);
                // Cancelling leaves the meeting as it was, so the next question can be asked of
                // the same one.
                press(dialog, "meeting.confirm.cancel");
            });
            q.ask(desk);
            // The checks run inside the dialog's answer; without this line they could be passed
            // over with nothing failing.
            EXPECT_TRUE(asked) << q.name;
        }
        EXPECT_FALSE(fs::exists(dir / "transcribe.requested"));
        EXPECT_TRUE(fs::exists(dir / "meta.json"));
    }
}

// Replaces through a ready answer instead of the dialog, and reads the result from the message,
// the files and the conversation shown.
TEST(MeetingActions, ReplaceAWordTellsHowManyPlaces) {
    Desk desk;
    auto dir = desk.add({"2025.01.02-0900 a", "First", localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);
    ASSERT_TRUE(desk.window->replaceWordButton->isEnabled());
    // Capitals do not matter in the word looked for, and "$1" has to arrive as typed, not as a
    // reference to a matched group.
    desk.actions->askForReplacement = [] { return std::optional(std::pair<std::string, std::string>("QUARTER", "$1 term")); };
    desk.window->replaceWordButton->click();
    // The fixture writes 12 lines, and "quarter" stands once in each of them.
    EXPECT_EQ(desk.lastSaid(), "Replaced in 12 places.");
    EXPECT_TRUE(fs::exists(dir / "transcript.original.json"));
    EXPECT_TRUE(desk.window->transcriptText->toPlainText().contains("for the $1 term"));

    // A word made of spaces counts as not found, although the transcript is full of spaces.
    desk.actions->askForReplacement = [] { return std::optional(std::pair<std::string, std::string>("   ", "x")); };
    desk.window->replaceWordButton->click();
    EXPECT_EQ(desk.lastSaid(), "That word isn't in this transcript.");
}

// Goes through the ways out of the program: clipboard, a chosen file, and a webhook that first
// fails and then answers.
TEST(MeetingActions, ExportsCopySaveAndSendAgain) {
    // Declared before the desk, so it is still listening when the window is taken down.
    testsupport::LoopbackServer hook;
    std::atomic<int> posts = 0;
    // Atomic because the handler reads it while the test changes it between two sendings.
    std::atomic<int> status = 200;
    hook.server().Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
        ++posts;
        res.status = status;
    });
    hook.start();
    Desk desk(R"(, "delivery": {"webhook_url": "http://127.0.0.1:)" + std::to_string(hook.port()) + R"(/hook"})");
    // No title here, so the folder's name has to stand in for it in the text and in the file name
    // offered.
    auto dir = desk.add({"2025.01.02-0900 a", std::nullopt, localTime(0, 9, 0)});
    desk.show();
    desk.open(dir);

    // The argument says whether the conversation goes in: without it just the summary is copied.
    desk.actions->copyExport(false);
    QString summary = QApplication::clipboard()->text();
    EXPECT_TRUE(summary.contains("2025.01.02-0900 a"));
    EXPECT_FALSE(summary.contains("Line 3 about"));
    desk.actions->copyExport(true);
    EXPECT_TRUE(QApplication::clipboard()->text().contains("Line 3 about"));

    fs::path chosen = desk.home.path() / "export.md";
    desk.actions->askWhereToSave = [&](const std::string& name) {
        EXPECT_EQ(name, "2025.01.02-0900 a.md");
        return std::optional(chosen);
    };
    desk.actions->saveMarkdown();
    EXPECT_NE(platform::readFile(chosen).value_or("").find("Line 3 about"), std::string::npos);
    // The place chosen lies below export.md, which is a file by now and not a folder, so writing
    // there must fail.
    desk.actions->askWhereToSave = [&](const std::string&) { return std::optional(chosen / "x.md"); };
    desk.actions->saveMarkdown();
    EXPECT_EQ(desk.lastSaid(), "The file couldn't be saved.");

    // The menu offers "Send again" because a channel is configured.
    std::unique_ptr<QMenu> menu(desk.actions->shareMenu());
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_TRUE(titles.contains("Send again"));
    EXPECT_EQ(titles.last(), "Send after each meeting…");

    // A failing destination: no alert, the notice names it; sent again once it answers.
    status = 500;
    // The failed save above has left a message, which would spoil the check that no alert comes.
    desk.said.clear();
    desk.actions->sendAgainClicked();
    ASSERT_TRUE(desk.settled());
    EXPECT_GE(posts.load(), 1);
    EXPECT_TRUE(desk.said.empty()) << desk.lastSaid();
    EXPECT_TRUE(desk.window->notice->isVisibleTo(desk.window->panel));
    // The channel is named in the notice, so the user can tell which destination did not take the
    // meeting.
    EXPECT_TRUE(desk.window->notice->text().contains("Webhook")) << desk.window->notice->text().toStdString();

    status = 200;
    // The failed attempts have been counted too, so success is measured from here.
    int before = posts;
    desk.actions->sendAgainClicked();
    ASSERT_TRUE(desk.settled());
    EXPECT_GT(posts.load(), before);
    EXPECT_EQ(desk.lastSaid(), "Sent.");
    // The notice belongs to the failed sending and has to go once a later one succeeds.
    EXPECT_FALSE(desk.window->notice->isVisibleTo(desk.window->panel));
}

// Checks the rows as the table would draw them: the heading of the day, the height, and a button
// inside the row that acts on its own meeting.
TEST(MeetingActions, TheListShowsHeadingsStatusAndTheInlineButton) {
    Desk desk;
    desk.add({"2025.01.02-0900 a", "Done", localTime(0, 9, 0)});
    // There is no transcript, so the fixture writes no summary either, although its flag is set;
    // the metadata tells of the failed transcription.
    desk.add({"2025.01.02-1000 b", "Failed", localTime(0, 10, 0), 600, std::nullopt, false, 2, false, std::nullopt,
              R"(,"transcription_failed":"engine crashed")"});
    desk.show();
    auto& w = *desk.window;
    // The list of the library is a section of its own, and its rows are filled from the scan
    // waited for next.
    w.showSection(RecordingsWindow::Section::library);
    ASSERT_TRUE(desk.scanned());
    ASSERT_EQ(w.items.size(), 2u);
    const auto& rows = w.table->rows();
    ASSERT_EQ(rows.size(), 2u);
    // Newest first: the failed one carries the heading, its status and the button.
    EXPECT_EQ(rows[0].heading, 26);
    // Of these 110 the heading takes 26, which leaves 84 for the row itself.
    EXPECT_EQ(rows[0].height + rows[0].heading, 72 + 16 + 22);
    // Both meetings are of today, so the heading above the first row serves the second as well.
    EXPECT_EQ(rows[1].heading, 0);
    // The row makes its view on demand, and the test owns the one it asked for.
    std::unique_ptr<QWidget> cell(rows[0].view());
    auto* button = cell->findChild<VeskButton*>(QStringLiteral("recordings.list.retranscribe"));
    ASSERT_TRUE(button);
    int asked = 0;
    // Counts the question and answers no, so nothing is started and the meeting stays as it is.
    desk.actions->confirm = [&](const QString&, const QString&, const QString&) { return ++asked, false; };
    button->click();
    EXPECT_EQ(asked, 1);
    // Pressing the button in a row also selects that row's meeting, so the question is about the
    // right one.
    EXPECT_EQ(w.selected()->title, "Failed");
}

// Asks about one project and reads what was sent to the model, then takes pictures of the Ask page
// and of the meeting's pages.
TEST(MeetingActions, TheAskPageDrawsOnTheMeetingsOfItsScope) {
    Desk desk;
    auto dir = desk.add({"2025.01.06-1000 planning", "Weekly planning", localTime(0, 9, 0), 2700, "Work", true, 3, true,
                         "- Budget is fixed\n- Ask Bob about the launch\n"});
    std::ofstream(dir / "marks.json") << "[12000, 30000]";
    // "Workshop" begins with "Work", so a scope compared by its beginning alone would let this
    // meeting in.
    desk.add({"2025.01.05-1500 shop", "Workshop day", localTime(1, 15, 0), 1800, "Workshop"});
    // Puts a summary with a link in place of the fixture's and archives the old one, so the
    // pictures show a history too.
    SummaryHistory::replace("## Decisions\n\n- Ship the plan on Friday.\n- See https://example.com/plan\n", dir,
                            std::chrono::system_clock::now());
    desk.show();
    auto& w = *desk.window;
    // A fixed size keeps the pictures comparable from run to run.
    w.panel->resize(1240, 780);

    w.showSection(RecordingsWindow::Section::ask);
    ASSERT_TRUE(desk.scanned());
    w.askScope->setCurrentIndex(w.askScope->findData(QStringLiteral("Work")));
    auto* chat = w.askPage->findChild<MeetingChatView*>();
    ASSERT_TRUE(chat);
    chat->ask("What did we decide about the plan?");
    // Waits for the request and not for the answer, as what was sent is checked first.
    ASSERT_TRUE(testbus::waitUntil([&] { return desk.chats.load() >= 1; }, std::chrono::seconds(30)));
    {
        // The server may be adding another body at this moment, so the list is read under its
        // lock.
        std::lock_guard lock(desk.bodiesMutex);
        EXPECT_NE(desk.bodies.back().find("Weekly planning"), std::string::npos);
        EXPECT_EQ(desk.bodies.back().find("Workshop day"), std::string::npos);
    }
    // The result is not checked: this wait is there to have the answer in the picture that
    // follows.
    testbus::waitUntil([&] { return w.askPage->findChild<QTextBrowser*>()->toPlainText().contains("A fresh summary."); },
                       std::chrono::seconds(10));
    screenshots::saveBothLooks(w.panel, QStringLiteral("ask-page"));

    w.showSection(RecordingsWindow::Section::library);
    desk.open(dir);
    // In the order of the tabs, as the position is also the index handed to pageSwitched.
    const char* pages[] = {"summary", "transcript", "notes", "chat", "speakers"};
    for (int i = 0; i < 5; ++i) {
        w.pageSwitched(i);
        screenshots::saveBothLooks(w.panel, QStringLiteral("meeting-") + QLatin1String(pages[i]));
    }
    // Back to the summary, whose editor is the last picture.
    w.pageSwitched(0);
    w.editSummaryButton->click();
    screenshots::saveBothLooks(w.panel, QStringLiteral("meeting-summary-editing"));
    // Ends the edit without storing anything before the window closes.
    w.cancelEditButton->click();
}

#include "MeetingActionsTest.moc"
#include "tests/support/TempHome.h"
