/*
 * Builds the main window over a library of recorded meetings and keeps it in step with a small
 * state: the section, the folder, whether a meeting is open, the table's row, and the lists
 * `everything` and `items`. reload() scans the library on a worker thread and posts growing
 * results to show(), which refills the table, finds the open meeting again and redraws through
 * updatePlace() and showDetail(). User actions change the state first and then call the same two
 * methods. Which meeting is open follows from the table's row, so that row must be set before
 * either of them runs.
 */
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/desktop/DesktopOpener.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/Controls/AppMenuButton.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DesktopOpening.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/GiveWay.h"
#include "scribwell/windows/Controls/PresentWindow.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskMiniMonth.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskScrollStyle.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSplitView.h"
#include "scribwell/windows/Controls/VeskSurface.h"
#include "scribwell/windows/Controls/WindowPlacement.h"
#include "scribwell/windows/ImportViews/MediaDropView.h"
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/MeetingChatView/ChatConversation.h"
#include "scribwell/windows/RecordingsWindow/ChatPane.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/MeetingTexts.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsFolderPage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsTree.h"
#include "scribwell/windows/RecordingsWindow/RootWatch.h"
#include "scribwell/windows/RecordingsWindow/RowTable.h"
#include "scribwell/windows/RecordingsWindow/UnwrittenMeetings.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace scribwell {
using Kind = SessionInventory::Step::Kind;

namespace {
// A recording waits for room on the disk (setWaitingForRoom).
bool recordingWaitsForRoom = false;
}  // namespace

namespace {
// The button has no parent yet; it is owned by the widget tree once a layout inside a parent
// widget takes it in. The empty title is filled from the tables in buildDetailPage and
// buildLayout.
VeskButton* smallButton(VeskButton::Kind kind) {
    auto* button = new VeskButton(QString(), kind, VeskButton::Size::small);
    return button;
}

// The suffix keeps a request and a result with the same folder apart: /m/v2 gives "/m/v2#request"
// and "/m/v2#result". showDetail looks the remembered key up in a freshly read list, where a
// remembered index could point at another version. A chosen request that has since become a result
// no longer matches its old key.
std::string versionKeyOf(const TranscriptVersions::Version& v) { return v.dir.string() + (v.isRequest ? "#request" : "#result"); }

// A meeting's file, read only from beneath its folder.
std::optional<std::string> readText(const fs::path& dir, const char* name) { return platform::readFileBeneath(dir, name); }

// The detail's previews: read-only rich text in the ink colour, links in the
// secondary colour, no background of their own.
class PreviewText : public QTextBrowser, public LayerTinted {
public:
    PreviewText() {
        setReadOnly(true);
        // With this left on, the browser would load a clicked address into itself and replace the
        // meeting's text. anchorClicked is still emitted, and buildDetailPage passes it to
        // actions.linkClicked.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setFont(Fonts::system(13));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        viewport()->setCursor(Qt::IBeamCursor);
        VeskScrollStyle::apply(this);
        applyLayerColours();
    }
    // The tones are resolved against this widget into plain colours, so they hold only for the
    // surroundings it has at the time; a change of those needs another call. The constructor calls
    // it once for the first colours.
    void applyLayerColours() override {
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Brand::ink.on(this));
        p.setColor(QPalette::Link, Brand::sub.on(this));
        p.setColor(QPalette::LinkVisited, Brand::sub.on(this));
        setPalette(p);
        // The palette reaches only text that has no colour of its own. Text inserted with a fixed
        // foreground, such as the waiting line in showDetail, keeps it, so the document itself is
        // handed over as well.
        MeetingTexts::retint(*document(), this);
    }
};

// The text container's inset: none at the sides, 10 above and below.
void insetDocument(QTextDocument* document) {
    // setDocumentMargin writes the margins on all four sides of the root frame, so it has to come
    // first: after the lines below it would wipe the two 10s. Filling a document gives it a fresh
    // root frame with the default margins, which is why this is called after the text is in place
    // and not once at the start.
    document->setDocumentMargin(0);
    QTextFrameFormat format = document->rootFrame()->frameFormat();
    format.setTopMargin(10);
    format.setBottomMargin(10);
    document->rootFrame()->setFrameFormat(format);
}

// ensureCursorVisible scrolls to the text cursor, which a read-only view has too, so moving it to
// the start first brings the top of a newly filled page into view.
void scrollToStart(QTextBrowser* view) {
    view->moveCursor(QTextCursor::Start);
    view->ensureCursorVisible();
}

// Falls back to the folder's name only when there is no title at all; a title that is present but
// empty is returned as it is.
QString itemTitle(const SessionInventory::Item& item) { return toQString(item.title.value_or(item.name)); }

// "Design review (Work / Acme), Customer call (Clients)": meetings with the folder each is filed in.
std::string meetingsWithFolders(const std::vector<SessionInventory::Item>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        std::string folder = item.project.value_or("");
        // The search goes on three characters further, past the " / " just put in. In "Work/Acme"
        // the slash is at 4 and the next search starts at 7, on the "A"; starting at 5 would find
        // the new slash again and never end.
        for (size_t at = 0; (at = folder.find('/', at)) != std::string::npos; at += 3) folder.replace(at, 1, " / ");
        out += item.title.value_or(item.name) + " (" + folder + ")";
    }
    return out;
}

// The bar above the pages: the crumbs from the leading edge, the home view
// switch in the middle; the crumbs give way before they reach the switch.
class TopBar : public QWidget {
public:
    QWidget* crumbs = nullptr;
    QWidget* viewSwitch = nullptr;
    // Points at the window's crumbsLeading, which drawCrumbs changes; place() reads the current
    // value, so the bar needs no call to learn of it.
    int* leading = nullptr;
    // Places both children by hand, as the bar has no layout. It can be called by a resize before
    // buildLayout has set the pointers, hence the early return.
    void place() {
        if (!crumbs || !viewSwitch) return;
        QSize switchSize = viewSwitch->sizeHint();
        viewSwitch->setGeometry((width() - switchSize.width()) / 2, (height() - switchSize.height()) / 2,
                                switchSize.width(), switchSize.height());
        int x = leading ? *leading : 24;
        // In a bar 1000 wide with a switch of 200, the switch starts at 400 and the crumbs end by
        // 392, so crumbs that start at 24 get at most 368. With the switch hidden they may run to
        // 982. The max with 0 below covers a bar so narrow that the limit lies left of the start.
        int limit = viewSwitch->isVisible() ? viewSwitch->x() - 8 : width() - 18;
        int h = crumbs->sizeHint().height();
        crumbs->setGeometry(x, (height() - h) / 2, std::max(0, std::min(crumbs->sizeHint().width(), limit - x)), h);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
};
}  // namespace

QString MeetingActions::unavailable() { return localised("Not available in this build yet.", "В этой сборке пока недоступно."); }

// The rendering used when the window was given no renderMarkdown of its own; it replaces the
// document's whole content, so margins are set again afterwards by renderMarkdown.
void RecordingsWindowPieces::plainMarkdown(QTextDocument& document, const std::string& markdown) {
    document.setMarkdown(toQString(markdown), QTextDocument::MarkdownDialectGitHub);
}

const std::vector<std::pair<std::string, std::string>>& RecordingsWindow::retranscriptionEngines() {
    // The first of a pair is the key passed to actions.retranscribeWith, the second the name the
    // menu shows. The list is static, so the returned reference stays good for the life of the
    // program.
    static const std::vector<std::pair<std::string, std::string>> engines{
        {"parakeet", "Parakeet"}, {"whisper", "Whisper"},   {"gigaam", "GigaAM"},
        {"assemblyai", "AssemblyAI"}, {"openai", "OpenAI"}, {"elevenlabs", "ElevenLabs"}};
    return engines;
}

// ----- Construction ---------------------------------------------------------------

struct RecordingsWindow::Scan {
    // Shared with the worker, which sets it as its last step; reload() reads it to find the scans
    // it can drop without waiting.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    // Declared after the flag and so destroyed before it. A jthread asks its thread to stop and
    // joins it when destroyed, so letting go of a Scan that has not finished holds up the caller
    // until it returns.
    std::jthread thread;
};

// The order of steps matters. The buttons must exist before buildLayout and its helpers title and
// place them, buildTable comes before buildLayout because the list column takes the table in, and
// restoreFrame comes after both because it restores outerSplit. The actions are installed after
// the widgets are made, so handlers wired while building look up their action at the click.
RecordingsWindow::RecordingsWindow(const Path& root, RecordingsWindowPieces pieces, QObject* parent)
    : QObject(parent), root(root), pieces_(std::move(pieces)) {
    // Kept callable from the start, and setIsRecording puts the same "no" back when it is given an
    // empty function, so the answer can be asked for without a check.
    isRecording_ = [] { return false; };
    bool runsAsApplication = pieces_.runsAsApplication;
    // Answers at once with the meetings read last, an empty list the first time, and starts a new
    // read in the background. What that read finds arrives later through upcomingRead.
    upcomingMeetings = [this, runsAsApplication] {
        readUpcoming(runsAsApplication);
        return upcoming_;
    };

    // The buttons, made the standard way; titles and actions come with the layout.
    finishButton = smallButton(VeskButton::Kind::primary);
    retranscribeButton = smallButton(VeskButton::Kind::secondary);
    openTranscriptButton = smallButton(VeskButton::Kind::ghost);
    openFolderButton = smallButton(VeskButton::Kind::ghost);
    deleteButton = smallButton(VeskButton::Kind::ghost);
    importButton = smallButton(VeskButton::Kind::ghost);
    openRootButton = smallButton(VeskButton::Kind::ghost);
    feedbackButton = smallButton(VeskButton::Kind::ghost);
    checkUpdatesButton = smallButton(VeskButton::Kind::ghost);
    rebuildButton = smallButton(VeskButton::Kind::secondary);
    restoreButton = smallButton(VeskButton::Kind::ghost);
    editSummaryButton = smallButton(VeskButton::Kind::ghost);
    cancelEditButton = smallButton(VeskButton::Kind::ghost);
    shareButton = smallButton(VeskButton::Kind::ghost);
    replaceWordButton = smallButton(VeskButton::Kind::ghost);

    if (pieces_.dictation) {
        DictationPage page = pieces_.dictation();
        dictationPage = page.view;
        reloadDictation_ = page.reload;
    }
    // Reached both when no dictation piece was given and when the piece returned no view. Later
    // code uses dictationPage without a check, so it has to be something.
    if (!dictationPage) {
        auto* page = new QWidget;
        auto* stack = new QVBoxLayout(page);
        auto* note = view_kit::label(localised("Dictation is not part of this build yet.",
                                               "Диктовка в этой сборке пока недоступна."),
                                     13, QFont::Normal, Brand::sub);
        note->setObjectName(QStringLiteral("dictation.unavailable"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        stack->addStretch(1);
        stack->addWidget(note);
        stack->addStretch(2);
        dictationPage = page;
    }
    dictationPage->setObjectName(dictationPage->objectName().isEmpty() ? QStringLiteral("dictation.page")
                                                                        : dictationPage->objectName());

    panel = new QWidget;
    panel->setObjectName(QStringLiteral("recordings.window"));
    panel->setWindowTitle(localised("Recordings", "Записи"));
    // Closing the window must only hide it: this object keeps raw pointers to the panel and the
    // widgets inside it, and bringFront shows the same panel again. The destructor deletes it.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setMinimumSize(860, 560);
    panel->resize(1240, 780);
    panel->installEventFilter(this);
    // The window opens with the keyboard on itself, not in the search field.
    panel->setFocusPolicy(Qt::ClickFocus);

    buildTable();
    auto* content = buildLayout();
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    restoreFrame();
    // What the user does with a meeting.
    MeetingDetailActions::install(*this);

    // The first library view: the scan runs off the main thread, and the
    // list fills as it goes.
    reload();
    rootWatch_ = new RootWatch(
        [this] {
            // A hidden window does not scan for changes on the disk. It notes them, and
            // eventFilter reloads once when the window is next shown, however many changes there
            // were.
            if (isVisible())
                reload();
            else
                rootChanged_ = true;
        },
        this);
    rootWatch_->watch(root);
}

RecordingsWindow::~RecordingsWindow() {
    // The stops are requested in a loop of their own so that the scans wind down side by side;
    // clear() then waits for them one after another. Results they have already queued find their
    // QPointer empty once this object is gone and do nothing.
    for (auto& scan : runningScans_) scan->thread.request_stop();
    runningScans_.clear();  // joins
    // The frame is read from the panel, so it is saved before the panel is deleted. The panel has
    // no parent widget, hence the delete by hand.
    if (panel) saveFrame();
    delete panel;
}

void RecordingsWindow::setIsRecording(std::function<bool()> answer) {
    isRecording_ = answer ? std::move(answer) : [] { return false; };
    // The player asks this question on its own, so it gets a copy of the same function, and a
    // refresh because the new answer may differ from the one its controls were drawn for.
    std::function<bool()> asked = isRecording_;
    player->isRecording = asked;
    player->refresh();
}

void RecordingsWindow::setUpdateReady(const std::optional<std::string>& version) {
    // Kept as well as passed on, because buildLayout hands the stored value to the sidebar when it
    // makes one.
    updateVersion = version;
    if (sidebar) sidebar->setUpdateReady(version);
}

// The value is a session's name, compared with item->name in showDetail. It is stored outside the
// window and nothing is redrawn here, so an open page shows the change the next time showDetail
// runs.
void RecordingsWindow::setTranscribing(const std::optional<std::string>& session) { RecordingLines::transcribing = session; }

// Only remembered. showDetail uses it to choose the sentence for an empty list, so it is seen the
// next time the page is drawn without a meeting.
void RecordingsWindow::setWaitingForRoom(bool waits) { recordingWaitsForRoom = waits; }

void RecordingsWindow::recordingStateChanged() {
    // A recording that has started ends playback first; the refresh then lets the player's
    // controls take up the new state, whether recording started or stopped.
    if (isRecording()) player->stop();
    player->refresh();
    if (sidebar) sidebar->setRecording(isRecording());
}

bool RecordingsWindow::isVisible() const { return panel && panel->isVisible(); }

void RecordingsWindow::bringFront() { presentWindow(panel); }

bool RecordingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel && event->type() == QEvent::Show) {
        // The change was noted while the window was hidden; reload() clears the flag itself.
        if (rootChanged_) reload();
        QWidget* focused = panel->focusWidget();
        // Focus is taken only when nothing has it or the search field does. A user who left the
        // keyboard in another field finds it there when the window is shown again.
        if (!focused || focused == sidebar->search()) panel->setFocus(Qt::OtherFocusReason);
    }
    if (watched == panel && event->type() == QEvent::Close) {
        // A closed panel lives on hidden, so playback would go on without any visible control to
        // stop it.
        player->stop();
        saveFrame();
    }
    // The events are watched, not consumed: the base class returns false for them and the panel
    // still handles its own show and close.
    return QObject::eventFilter(watched, event);
}

void RecordingsWindow::saveFrame() {
    auto settings = WindowPlacement::settings();
    settings.setValue(QLatin1String(frameKey), panel->geometry());
    // The split view is missing only before buildLayout has run; without the check a save at that
    // point would read through a null pointer.
    if (outerSplit) settings.setValue(QLatin1String(sectionsKey), outerSplit->saveState());
}

void RecordingsWindow::restoreFrame() {
    auto settings = WindowPlacement::settings();
    QRect frame = settings.value(QLatin1String(frameKey)).toRect();
    if (outerSplit) {
        QByteArray state = settings.value(QLatin1String(sectionsKey)).toByteArray();
        // With nothing stored the state is empty, and the sizes from buildLayout, 210 and 1030,
        // stay.
        if (!state.isEmpty()) outerSplit->restoreState(state);
    }
    // Where it was, as far as that fits the screen it opens on now.
    WindowPlacement::restore(panel, frame);
}

// ----- The recording list ------------------------------------------------------------

void RecordingsWindow::buildTable() {
    table = new RowTable;
    table->setObjectName(QStringLiteral("recordings.list"));
    table->keepsSelection = true;
    table->setMinimumHeight(160);
    table->onChoose = [this](int row) { listSelectionChanged(row); };
    // Opens the folder of the selected meeting through the action, so the row number is not
    // needed.
    table->onActivate = [this](int) {
        if (actions.openFolder) actions.openFolder();
    };

    retranscriptionMenu = new QMenu(panel);
    retranscriptionMenu->setObjectName(QStringLiteral("recordings.list.menu"));
    for (const auto& [engine, title] : retranscriptionEngines()) {
        QAction* action = retranscriptionMenu->addAction(localised("Re-transcribe with ", "Расшифровать через ") + toQString(title));
        // Only the engine entries carry data. The context menu handler below goes by that to
        // enable or disable them and leaves the separator and the move menu alone.
        action->setData(toQString(engine));
        std::string key = engine;
        connect(action, &QAction::triggered, this, [this, key] {
            // Looked up at the click, because the table is built before the constructor installs
            // the actions.
            if (actions.retranscribeWith) actions.retranscribeWith(key);
        });
    }
    retranscriptionMenu->addSeparator();
    auto* move = new QMenu(localised("Move to folder", "Переместить в папку"), retranscriptionMenu);
    move->setObjectName(QStringLiteral("recordings.list.move"));
    retranscriptionMenu->addMenu(move);
    table->onContextMenu = [this, move](int row, const QPoint& at) {
        // Before it opens, the menu is made current for the clicked row.
        move->clear();
        QAction* none = move->addAction(localised("No folder", "Без папки"));
        // The move entries take the meeting from selected() at the moment they are clicked, not
        // from the row the menu was opened for.
        connect(none, &QAction::triggered, this, [this] { moveToProjectChosen(std::nullopt); });
        for (const auto& path : Projects::all(root, everything)) {
            QAction* entry = move->addAction(toQString(path));
            entry->setData(toQString(path));
            connect(entry, &QAction::triggered, this, [this, path] { moveToProjectChosen(path); });
        }
        for (QAction* action : retranscriptionMenu->actions())
            if (action->data().isValid()) {
                action->setEnabled(bool(actions.retranscribeWith));
                action->setToolTip(actions.retranscribeWith ? QString() : MeetingActions::unavailable());
            }
        if (actions.menuWillOpen) actions.menuWillOpen(*retranscriptionMenu, row);
        // exec runs until the menu closes, with the entries' handlers called from inside it.
        retranscriptionMenu->exec(at);
    };
}

// Makes row n of the table stand for items[n]. selected() and listSelectionChanged index `items`
// by the row, so whoever replaces `items` must call this before the row is used again. Callers
// keep `refilling` set meanwhile, so that selection changes on the way are not taken for the
// user's.
void RecordingsWindow::refillTable() {
    std::vector<RowTable::Row> rows;
    rows.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (actions.listRow) {
            rows.push_back(actions.listRow(items[i], static_cast<int>(i)));
            continue;
        }
        // A plain row: the title over its time line.
        const Item& item = items[i];
        RowTable::Row row;
        // The height is stated here because the content widget does not exist until the row is
        // shown.
        row.height = 48;
        // The time line is formatted when the row comes into view: only what
        // it reads is kept, not the whole recording.
        row.view = [title = itemTitle(item), name = item.name, started = item.started,
                    approximate = item.startedIsApproximate, duration = item.duration] {
            // timeLine takes a whole recording, so an otherwise empty one is filled with the four
            // fields captured above.
            Item times;
            times.name = name;
            times.started = started;
            times.startedIsApproximate = approximate;
            times.duration = duration;
            QString time = toQString(RecordingLines::timeLine(times));
            auto* content = new QWidget;
            auto* stack = new QVBoxLayout(content);
            stack->setContentsMargins(16, 7, 16, 7);
            stack->setSpacing(2);
            auto* name = view_kit::cutLabel(title, 13, QFont::Medium, Brand::ink);
            name->setObjectName(QStringLiteral("meeting-words"));
            stack->addWidget(name);
            stack->addWidget(view_kit::cutLabel(time, 12, QFont::Normal, Brand::sub));
            return content;
        };
        rows.push_back(std::move(row));
    }
    table->setRows(std::move(rows));
}

void RecordingsWindow::listSelectionChanged(int row) {
    // show() and open() set `refilling` while they fill the table and select a row. Without the
    // test a background scan would open a meeting by itself, since this method turns a selection
    // into an open page.
    if (refilling || row < 0 || row >= static_cast<int>(items.size())) return;
    recordingOpen = true;
    updatePlace();
    showDetail();
}

// ----- The meeting detail's views ---------------------------------------------------------

QLabel* RecordingsWindow::fieldLabel(const QString& text) {
    auto* label = view_kit::label(text, 12, QFont::Normal, Brand::sub);
    // A fixed width lines up what follows the labels "Folder" and "Speakers" in their two separate
    // rows.
    label->setFixedWidth(72);
    return label;
}

QWidget* RecordingsWindow::withBar(QWidget* bar, QWidget* content) {
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    // Fixing the bar's height leaves the spare room to the content, which is added with a stretch
    // of 1.
    bar->setSizePolicy(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    stack->addWidget(bar);
    stack->addWidget(content, 1);
    return holder;
}

VeskButton* RecordingsWindow::speakerChip(const QString& title) {
    auto* chip = new VeskButton(title, VeskButton::Kind::secondary, VeskButton::Size::small);
    chip->setPill(true);
    chip->setFont(Fonts::system(12, QFont::Medium));
    chip->setObjectName(QStringLiteral("meeting-words"));
    // Whether a chip can be clicked is settled when it is made; showDetail makes the chips anew
    // each time it draws a transcript, so later ones follow the handler. Without a handler the
    // chip is a mere label: it takes no focus and lets the mouse through.
    if (actions.speakerChipClicked) {
        connect(chip, &QAbstractButton::clicked, this, [this, chip] {
            if (actions.speakerChipClicked) actions.speakerChipClicked(chip);
        });
    } else {
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return chip;
}

// Takes a pointer to the member and not the function in it, so a button can be wired before the
// actions are installed and follows a later change of handler. A click with no handler set does
// nothing.
void RecordingsWindow::wireAction(VeskButton* button, std::function<void()> MeetingActions::*handler) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] {
        if (actions.*handler) (actions.*handler)();
    });
}

QWidget* RecordingsWindow::buildSummaryBar() {
    templatePicker = new VeskPopUp;
    templatePicker->setSmall(true);
    templatePicker->setObjectName(QStringLiteral("summary.template"));
    historyPicker = new VeskPopUp;
    historyPicker->setSmall(true);
    historyPicker->setObjectName(QStringLiteral("summary.history"));
    connect(templatePicker, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Picking a template or an older summary leads to another text in the view, so an open
        // edit is stored first. If that fails the edit stays on screen and the pick is not passed
        // on.
        if (!commitSummaryEdit()) return;
        if (actions.templatePicked) actions.templatePicked(index);
    });
    connect(historyPicker, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!commitSummaryEdit()) return;
        if (actions.historyPicked) actions.historyPicked(index);
    });
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("summary.bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(templatePicker);
    row->addWidget(rebuildButton);
    row->addWidget(historyPicker);
    row->addWidget(restoreButton);
    row->addStretch(1);
    row->addWidget(editSummaryButton);
    row->addWidget(cancelEditButton);
    row->addWidget(shareButton);
    // Both start hidden. Cancel belongs to an open edit and is shown and hidden by
    // beginSummaryEdit and endSummaryEdit.
    restoreButton->hide();
    cancelEditButton->hide();
    // Narrow, Share, Edit and then Rebuild show their pictures alone.
    new GiveWay(bar, {GiveWay::pictureOnly(shareButton), GiveWay::pictureOnly(editSummaryButton),
                      GiveWay::pictureOnly(rebuildButton)});
    summaryBar = bar;
    return bar;
}

QWidget* RecordingsWindow::buildTranscriptBar() {
    replaceWordButton->setObjectName(QStringLiteral("transcript.replace"));
    // Wired here, which is why the button's entry in buildDetailPage's table has no handler:
    // connected in both places, one click would run the action twice.
    wireAction(replaceWordButton, &MeetingActions::replaceWord);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(replaceWordButton);
    return bar;
}

QWidget* RecordingsWindow::buildDetailPage() {
    detailTitle = view_kit::cutLabel(QString(), 22, QFont::DemiBold, Brand::ink);
    detailTitle->setObjectName(QStringLiteral("recording.title"));
    detailDate = view_kit::label(QString(), 12, QFont::Normal, Brand::sub);
    detailDate->setObjectName(QStringLiteral("recording.date"));
    notice = view_kit::label(QString(), 12, QFont::Normal, Brand::warning);
    notice->setObjectName(QStringLiteral("recording.notice"));
    notice->setWordWrap(true);
    noAudioNote = view_kit::label(localised("The sound of this recording wasn't kept.", "Звук этой записи не сохранён."), 11,
                                  QFont::Normal, Brand::faint);
    noAudioNote->setObjectName(QStringLiteral("recording.no-audio"));
    projectPicker = new VeskPopUp;
    projectPicker->setSmall(true);
    projectPicker->setObjectName(QStringLiteral("recording.project"));
    projectPicker->setAccessibleName(localised("Folder", "Папка"));
    projectPicker->setMinimumContentsLength(14);
    // `activated` is emitted for the user's choice and not for setCurrentIndex. That lets
    // updateProjectPicker put the picker on the meeting's folder without filing the meeting again;
    // the version selector below relies on the same.
    connect(projectPicker, qOverload<int>(&QComboBox::activated), this, &RecordingsWindow::projectPicked);
    speakerChips = new QWidget;
    chipsLayout_ = new QHBoxLayout(speakerChips);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(4);
    player = new RecordingPlayerBar;
    player->setObjectName(QStringLiteral("recording.player"));
    player->isRecording = [this] { return isRecording(); };
    // The length may become known only after the page was drawn, so the date line is written again
    // with it.
    player->onLength = [this] { showDate(selected()); };
    player->onLost = [this] {
        // A track that could not be read on keeps the bar, which says why.
        const bool told = !player->problem().isEmpty();
        player->setVisible(told);
        if (auto item = selected()) noAudioNote->setVisible(!told && !item->hasAudio);
    };
    // The meeting's audio is opened off the window thread: the bar shows
    // once it is ready.
    player->onLoaded = [this] {
        auto item = selected();
        // A meeting whose files were refused keeps the bar, which says why
        // (and then that, not that no sound was kept).
        const bool told = !player->problem().isEmpty();
        player->setVisible(player->hasPlayer() || told);
        // The note needs four things at once: a meeting, no player, no problem to tell, and a list
        // entry without audio. With audio listed but no player yet, nothing is claimed about the
        // sound.
        noAudioNote->setVisible(item && !player->hasPlayer() && !told && !item->hasAudio);
    };
    openingLabel = view_kit::cutLabel(QString(), 11, QFont::Normal, Brand::sub);
    openingLabel->setFont([] {
        QFont f = Fonts::system(11);
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        return f;
    }());
    openingLabel->setObjectName(QStringLiteral("meeting-words"));
    busyLabel = view_kit::label(QString(), 11, QFont::Normal, Brand::sub);
    busyLabel->setObjectName(QStringLiteral("recording.busy"));
    // What a waiting transcript waits for can take a few sentences: they wrap.
    busyLabel->setWordWrap(true);
    busyLabel->hide();
    speakersStack = new QWidget;
    speakersLayout_ = new QVBoxLayout(speakersStack);
    speakersLayout_->setContentsMargins(4, 0, 8, 0);
    speakersLayout_->setSpacing(6);
    // Keeps a few speaker rows together at the top; otherwise the layout would spread them over
    // the height of the page.
    speakersLayout_->setAlignment(Qt::AlignTop);

    // One line for a button: its titles in both languages, symbol, action, whether the picture
    // stands alone, and the object name. A null symbol or handler skips that step in the loop.
    struct Titled {
        VeskButton* button;
        const char* english;
        const char* russian;
        const char* symbol;
        std::function<void()> MeetingActions::*handler;
        bool iconOnly;
        const char* identifier;
    };
    for (const Titled& t : {
             Titled{finishButton, "Finish processing", "Завершить обработку", nullptr, &MeetingActions::finish, false, "recording.finish"},
             Titled{retranscribeButton, "Re-transcribe", "Расшифровать заново", nullptr, &MeetingActions::retranscribe, false,
                    "recording.retranscribe"},
             Titled{openTranscriptButton, "Open transcript", "Открыть расшифровку", "doc.text", &MeetingActions::openTranscript,
                    true, "open-transcript"},
             Titled{openFolderButton, "Open folder", "Открыть папку", "folder", &MeetingActions::openFolder, true,
                    "recording.open-folder"},
             Titled{deleteButton, "Delete", "Удалить", "trash", &MeetingActions::deleteRecording, true, "recording.delete"},
             Titled{rebuildButton, "Rebuild", "Пересобрать", "arrow.clockwise", &MeetingActions::rebuild, false, "summary.rebuild"},
             Titled{restoreButton, "Bring back", "Вернуть", nullptr, &MeetingActions::restore, false, "summary.restore"},
             Titled{editSummaryButton, "Edit", "Править", "pencil", &MeetingActions::editSummary, false, "summary.edit"},
             Titled{cancelEditButton, "Cancel", "Отмена", nullptr, &MeetingActions::cancelEdit, false, "summary.cancel"},
             Titled{shareButton, "Share", "Поделиться", "square.and.arrow.up", &MeetingActions::share, false, "summary.share"},
             Titled{replaceWordButton, "Replace a word…", "Заменить слово…", "character.cursor.ibeam", nullptr, false,
                    "transcript.replace"},
         }) {
        QString title = localised(t.english, t.russian);
        t.button->setTitle(title);
        if (t.symbol) t.button->setSymbol(QLatin1String(t.symbol));
        if (t.iconOnly) {
            // A picture alone has no words, so the title becomes both the tooltip and the name
            // that a screen reader gets.
            t.button->setImageOnly(true);
            t.button->setAccessibleName(title);
            t.button->setToolTip(title);
        }
        t.button->setObjectName(QLatin1String(t.identifier));
        if (t.handler) wireAction(t.button, t.handler);
    }

    // Narrow, the two titled actions take a second line each.
    finishButton->setWrapsTitle(true);
    retranscribeButton->setWrapsTitle(true);
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(6);
    actionRow->addWidget(finishButton);
    actionRow->addWidget(retranscribeButton);
    actionRow->addStretch(1);
    actionRow->addWidget(openTranscriptButton);
    actionRow->addWidget(openFolderButton);
    actionRow->addWidget(deleteButton);

    // The speakers page.
    auto* speakersScroll = new QScrollArea;
    speakersScroll->setWidget(speakersStack);
    speakersScroll->setWidgetResizable(true);
    speakersScroll->setFrameShape(QFrame::NoFrame);
    speakersScroll->setMinimumHeight(100);
    VeskScrollStyle::apply(speakersScroll);
    speakersScroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget switches this on for the widget it takes, so it has to be switched
    // off after that call; done earlier it would have no effect and a plain background would cover
    // the card.
    speakersStack->setAutoFillBackground(false);
    auto* speakersPage = new QWidget;
    auto* speakersColumn = new QVBoxLayout(speakersPage);
    speakersColumn->setContentsMargins(10, 10, 10, 10);
    speakersColumn->setSpacing(8);
    speakersColumn->addWidget(openingLabel);
    speakersColumn->addWidget(speakersScroll, 1);

    summaryText = new PreviewText;
    transcriptText = new PreviewText;
    notesText = new PreviewText;
    for (QTextBrowser* view : {summaryText, transcriptText, notesText})
        connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            if (actions.linkClicked) actions.linkClicked(url);
        });
    summaryText->setProperty("tab", QStringLiteral("summary"));

    detailTabs = new QStackedWidget;
    detailTabs->setObjectName(QStringLiteral("recording.tabs"));
    struct Tab {
        const char* identifier;
        const char* english;
        const char* russian;
        QWidget* view;
    };
    QStringList labels;
    // Pages and labels are added in the same loop, so page n of detailTabs is segment n of
    // pageSwitch, and pageSwitched can pass the index through unchanged. A page added in one place
    // only would shift those after it. recordingChat must already exist here, which is why
    // buildLayout makes it first.
    for (const Tab& tab : {Tab{"summary", "Summary", "Саммари", withBar(buildSummaryBar(), summaryText)},
                           Tab{"transcript", "Transcript", "Расшифровка", withBar(buildTranscriptBar(), transcriptText)},
                           Tab{"notes", "Notes", "Заметки", notesText}, Tab{"chat", "Chat", "Чат", recordingChat},
                           Tab{"speakers", "Speakers", "Участники", speakersPage}}) {
        tab.view->setProperty("tabIdentifier", QLatin1String(tab.identifier));
        detailTabs->addWidget(tab.view);
        labels << localised(tab.english, tab.russian);
    }
    pageSwitch = new VeskSegments;
    pageSwitch->setLook(VeskSegments::Look::tabs);
    pageSwitch->setLabels(labels);
    QFontMetricsF tabsMetrics(Fonts::system(14, QFont::Medium));
    // The segment is as wide as its text, rounded up to a whole pixel, plus 26 of padding: a text
    // of 60.4 gives 61 + 26 = 87. Rounding down could cut the last letter.
    for (int i = 0; i < labels.size(); ++i) pageSwitch->setSegmentWidth(i, std::ceil(tabsMetrics.horizontalAdvance(labels[i])) + 26);
    pageSwitch->setSelectedSegment(0);
    pageSwitch->setObjectName(QStringLiteral("recording.page"));
    connect(pageSwitch, &VeskSegments::segmentChosen, this, &RecordingsWindow::pageSwitched);

    versionSelector = new VeskPopUp;
    versionSelector->setSmall(true);
    versionSelector->setObjectName(QStringLiteral("transcript-versions"));
    connect(versionSelector, qOverload<int>(&QComboBox::activated), this, &RecordingsWindow::versionSelected);
    processingSteps = new ProcessingSteps(ProcessingReport::shared());
    processingSteps->setObjectName(QStringLiteral("recording.steps"));

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    folderRow->addWidget(fieldLabel(localised("Folder", "Папка")));
    folderRow->addWidget(projectPicker);
    folderRow->addStretch(1);
    auto* speakersRow = new QHBoxLayout;
    speakersRow->setSpacing(8);
    speakersRow->addWidget(fieldLabel(localised("Speakers", "Участники")));
    speakersRow->addWidget(speakerChips);
    speakersRow->addStretch(1);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("recording.detail"));
    page->setMinimumHeight(260);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 8, 24, 12);
    stack->setSpacing(8);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(detailTitle);
    heading->addWidget(detailDate);
    stack->addLayout(heading);
    stack->addLayout(folderRow);
    stack->addLayout(speakersRow);
    // This comes on top of the layout's own spacing of 8, so the gap between the speakers row and
    // the player is 14.
    stack->addSpacing(14 - 8);
    stack->addWidget(player);
    stack->addWidget(noAudioNote);
    stack->addWidget(notice);
    stack->addWidget(versionSelector, 0, Qt::AlignLeft);
    stack->addWidget(processingSteps);
    stack->addWidget(pageSwitch, 0, Qt::AlignLeft);
    stack->addWidget(detailTabs, 1);
    stack->addLayout(actionRow);
    stack->addWidget(busyLabel);
    return page;
}

// ----- The frame ---------------------------------------------------------------------------

QWidget* RecordingsWindow::buildLayout() {
    // Two separate panes, one for the open meeting and one for the Ask section, each with its own
    // conversation. They are made before buildAskPage, which sets both up, and before
    // buildDetailPage, which puts the first among its tabs.
    recordingChat = pieces_.chat ? pieces_.chat() : ChatPane::meetingChat();
    askPage = pieces_.chat ? pieces_.chat() : ChatPane::meetingChat();
    askScope = new VeskPopUp;
    buildAskPage();
    detailPage = buildDetailPage();

    homePage = new RecordingsHomePage(pieces_);
    folderPage = new RecordingsFolderPage;
    tree = new RecordingsTree;

    // The sidebar's footer.
    struct Footer {
        VeskButton* button;
        const char* english;
        const char* russian;
        const char* symbol;
        const char* identifier;
        void (RecordingsWindow::*action)();
    };
    for (const Footer& f : {Footer{importButton, "Import…", "Импорт…", "square.and.arrow.down", "choose-media-import",
                                   &RecordingsWindow::chooseImportClicked},
                            Footer{openRootButton, "Open recordings folder", "Открыть папку записей", "folder",
                                   "open-recordings-folder", &RecordingsWindow::openRootClicked},
                            Footer{feedbackButton, "Idea or bug…", "Идея или ошибка…", "lightbulb", "recordings.feedback",
                                   &RecordingsWindow::feedbackClicked},
                            Footer{checkUpdatesButton, "Check for updates…", "Проверить обновления…",
                                   "arrow.triangle.2.circlepath", "recordings.check-updates",
                                   &RecordingsWindow::checkUpdatesClicked}}) {
        f.button->setTitle(localised(f.english, f.russian));
        f.button->setSymbol(QLatin1String(f.symbol));
        f.button->setLeadingContent(true);
        f.button->setWrapsTitle(true);
        f.button->setObjectName(QLatin1String(f.identifier));
        // Copied out of the loop variable, since the table of entries is gone by the time a button
        // is clicked.
        auto action = f.action;
        connect(f.button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    }
    appMenu = new AppMenuButton(localised("Settings, About, Quit", "Настройки, о программе, выход"),
                                VeskButton::Kind::ghost, VeskButton::Size::small);
    appMenu->setLeadingContent(true);
    appMenu->setWrapsTitle(true);
    appMenu->setObjectName(QStringLiteral("recordings.menu"));
    appMenu->serve(&onShowSettings, &onShowAbout, &onQuit);
    // Cut in the middle, a long path keeps its beginning and its last folders readable within the
    // 200 pixels; the tooltip has it whole.
    rootPath = new TruncatingLabel(QString(), nullptr, Qt::ElideMiddle);
    rootPath->setFont(Fonts::system(11));
    BrandAppearance::tintText(rootPath, Tone(Brand::sub));
    rootPath->setObjectName(QStringLiteral("recordings.root-path"));
    rootPath->setMaximumWidth(200);
    rootPath->setText(toQString(root.string()));
    rootPath->setToolTip(toQString(root.string()));

    sidebar = new RecordingsSidebar({importButton, openRootButton, rootPath, feedbackButton, checkUpdatesButton, appMenu});
    sidebar->setUpdateReady(updateVersion);
    sidebar->onSelect = [this](Section chosen) {
        section = chosen;
        recordingOpen = false;
        // Choosing Library in the sidebar starts from the top folder again. Other sections leave
        // `folder` as it was.
        if (chosen == Section::library) folder = RecordingFilter::Scope::all();
        updatePlace();
    };
    sidebar->onSearch = [this](const QString& text) {
        filter.query = text.toStdString();
        // Search results are shown on Home, so typing goes there and leaves the open meeting.
        // Clearing the field changes the query but not the place.
        if (!text.isEmpty()) {
            section = Section::home;
            recordingOpen = false;
        }
        updatePlace();
        // The filter is applied inside the scan, so a new query needs a new scan. The
        // updatePlace() before it shows the place at once, still with the items of the last one.
        reload();
    };
    sidebar->onRecord = [this] {
        if (onToggleRecording) onToggleRecording();
    };
    sidebar->onUpdate = [this] {
        if (onUpdate) onUpdate();
    };

    // updatePlace reads the setting that shows or hides the Dictation row, so a changed
    // configuration is seen without a restart. The QPointer covers a notice that comes after the
    // window is gone.
    configWatch_ = ConfigWatch::observe([self = QPointer<RecordingsWindow>(this)] {
        if (self) self->updatePlace();
    });

    homePage->onOpen = [this](const Item& item) { open(item); };
    // Shared by the folder page and the tree, so a folder opened in either leads to the same
    // state.
    auto openFolder = [this](const RecordingFilter::Scope& scope) {
        section = Section::library;
        folder = scope;
        recordingOpen = false;
        updatePlace();
    };
    folderPage->onOpen = [this](const Item& item) { open(item); };
    folderPage->onOpenFolder = openFolder;
    folderPage->onImport = [this] {
        if (onChooseImport) onChooseImport();
    };
    folderPage->onNewFolder = [this] { askForNewFolder(); };
    QPointer<RecordingsWindow> self(this);
    folderPage->folderMenu = [self](const std::string& path) {
        // If the window is gone the caller still gets a menu, an empty one, and not a null
        // pointer.
        return self ? self->folderMenu(path) : std::make_shared<QMenu>();
    };
    tree->onFolder = openFolder;
    tree->onRecording = [this](const Item& item) { open(item); };
    tree->folderMenu = [self](const std::string& path) {
        return self ? self->folderMenu(path) : std::make_shared<QMenu>();
    };

    viewSwitch = new VeskSegments;
    QStringList modes;
    for (auto mode : RecordingsHomePage::allModes()) modes << RecordingsHomePage::title(mode);
    viewSwitch->setLabels(modes);
    QFontMetricsF trackMetrics(Fonts::system(12, QFont::Medium));
    for (int i = 0; i < modes.size(); ++i) viewSwitch->setSegmentWidth(i, std::ceil(trackMetrics.horizontalAdvance(modes[i])) + 22);
    viewSwitch->setSelectedSegment(0);
    viewSwitch->setObjectName(QStringLiteral("home.view"));
    connect(viewSwitch, &VeskSegments::segmentChosen, this, &RecordingsWindow::homeViewSwitched);

    miniMonth = new VeskMiniMonth;
    miniMonth->setObjectName(QStringLiteral("recording.mini-month"));
    miniMonth->setAccessibleName(localised("Go to a day", "Перейти к дню"));
    miniMonth->setFirstDayOfWeek([] {
        int icuDay = LocalCalendar::current().firstWeekday();  // 1 Sunday ... 7 Saturday
        // Qt counts 1 for Monday to 7 for Sunday. Sunday, 1 in the calendar, becomes 7; Monday, 2,
        // becomes 1; Saturday, 7, becomes 6.
        return icuDay == 1 ? 7 : icuDay - 1;
    }());
    miniMonth->monthTitle = [](const QDate& first) {
        // Noon is far from both ends of the day, so a clock change at midnight cannot move the
        // moment into the neighbouring day and, on the first, into the month before.
        QString title = toQString(DateText::formatter("LLLLy").string(
            SystemTime(chr::milliseconds(QDateTime(first, QTime(12, 0)).toMSecsSinceEpoch()))));
        // Some languages, Russian among them, write month names in lower case; here the name
        // stands as a heading.
        if (!title.isEmpty()) title[0] = title[0].toUpper();
        return title;
    };
    miniMonth->weekdayName = [](int dayOfWeek) {
        // A week known to start on Monday 5 January 1970.
        QDate day(1970, 1, 4 + dayOfWeek);
        // Day 1 gives 5 January, a Monday, and day 7 gives 11 January, a Sunday. The pattern asks
        // for the narrowest form of the weekday's name.
        return toQString(DateText::formatter("EEEEE").string(SystemTime(chr::milliseconds(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch()))));
    };
    connect(miniMonth, &VeskMiniMonth::datePicked, this, [this](const QDate& day) {
        miniMonthPicked(SystemTime(chr::milliseconds(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch())));
    });

    // The list column.
    secondary = new QWidget;
    // One column for two uses: the month and the table beside a meeting opened from Home, the tree
    // in the Library. updatePlace chooses which of them are visible.
    secondary->setObjectName(QStringLiteral("recordings.secondary"));
    auto* column = new QVBoxLayout(secondary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(miniMonth, 0, Qt::AlignHCenter);
    column->addWidget(table, 1);
    column->addWidget(tree, 1);
    secondary->setMinimumWidth(210);

    // The page area.
    pageArea_ = new QWidget;
    pageArea_->setMinimumWidth(430);
    // The pages share one cell, and updatePlace shows the open meeting or else the section's page.
    // Two visible at once would be drawn over each other.
    auto* pages = new QGridLayout(pageArea_);
    pages->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : {static_cast<QWidget*>(homePage), static_cast<QWidget*>(folderPage), dictationPage,
                          static_cast<QWidget*>(askPage), detailPage})
        pages->addWidget(page, 0, 0);

    innerSplit = new VeskSplitView(Qt::Horizontal);
    innerSplit->setObjectName(QStringLiteral("recordings.inner-split"));
    innerSplit->setChildrenCollapsible(false);
    innerSplit->addWidget(secondary);
    innerSplit->addWidget(pageArea_);
    // With stretch 0 for the column and 1 for the page, room gained by widening the window goes to
    // the page.
    innerSplit->setStretchFactor(0, 0);
    innerSplit->setStretchFactor(1, 1);
    innerSplit->setSizes({260, 700});

    // The top bar: crumbs and the home view switch.
    auto* bar = new TopBar;
    bar->setFixedHeight(52);
    crumbs = new QWidget(bar);
    crumbs->setObjectName(QStringLiteral("recordings.crumbs"));
    crumbRow_ = new QHBoxLayout(crumbs);
    crumbRow_->setContentsMargins(0, 0, 0, 0);
    crumbRow_->setSpacing(4);
    viewSwitch->setParent(bar);
    bar->crumbs = crumbs;
    bar->viewSwitch = viewSwitch;
    // The address is passed, not the number, as drawCrumbs changes it with the count of crumbs.
    // The bar is a child of the panel, which the window's destructor deletes while the member is
    // still alive.
    bar->leading = &crumbsLeading;
    topBar_ = bar;

    auto* card = new VeskSurface(Tone(Brand::surface), 14);
    card->setObjectName(QStringLiteral("recordings.card"));
    auto* main = new QVBoxLayout(card);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(bar);
    main->addWidget(innerSplit, 1);

    auto* holder = new QWidget;
    auto* holding = new QVBoxLayout(holder);
    holding->setContentsMargins(0, 8, 8, 8);
    holding->addWidget(card);

    outerSplit = new VeskSplitView(Qt::Horizontal);
    outerSplit->setObjectName(QStringLiteral("recordings.sections"));
    outerSplit->setChildrenCollapsible(false);
    sidebar->setMinimumWidth(170);
    outerSplit->addWidget(sidebar);
    outerSplit->addWidget(holder);
    outerSplit->setStretchFactor(0, 0);
    outerSplit->setStretchFactor(1, 1);
    outerSplit->setSizes({210, 1030});

    importStatus_ = new MediaImportStatusView;
    importStatus_->onCancel = [this] {
        if (onCancelImport) onCancelImport();
    };

    auto* content = new MediaDropView;
    content->setObjectName(QStringLiteral("recordings.content"));
    content->background = Tone(Brand::canvas);
    content->onFiles = [this](const std::vector<fs::path>& files) {
        if (onImportFiles) onImportFiles(files);
    };
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The line keeps the window's margins; hidden, it takes no room at all
    // (a layout whose items are all hidden counts as empty).
    auto* importRow = new QVBoxLayout;
    importRow->setContentsMargins(16, 10, 16, 2);
    importRow->addWidget(importStatus_);
    stack->addLayout(importRow);
    stack->addWidget(outerSplit, 1);

    // Needs what was built above: the pages, the tree, the crumb row and the split views. No scan
    // has run yet, so this first drawing shows an empty library.
    updatePlace();
    return content;
}

void RecordingsWindow::buildAskPage() {
    recordingChat->setObjectName(QStringLiteral("recording.chat"));
    QPointer<RecordingsWindow> self(this);
    // The folder is ignored because this chat belongs to the open meeting, whose audio the player
    // already holds; only the moment matters.
    recordingChat->onOpen = [self](const fs::path&, int64_t ms) {
        if (self) self->player->seek(ms);
    };
    askScope->setSmall(true);
    askScope->setObjectName(QStringLiteral("ask.scope"));
    askScope->setAccessibleName(localised("Which meetings", "Какие встречи"));
    askPage->setObjectName(QStringLiteral("ask.page"));
    askPage->setMargin(24);
    askPage->setHeader(askScope);
    askPage->setPlaceholder(localised("Ask about your meetings", "Спросите о своих встречах"));
    askPage->showMeeting(std::nullopt);
    askPage->onOpen = [self](const fs::path& dir, int64_t ms) {
        if (!self) return;
        // An answer may point at a meeting that has since been deleted or moved. It is looked up
        // in the whole library, not in the searched list, and nothing happens if it is not there.
        auto it = std::find_if(self->everything.begin(), self->everything.end(), [&](const Item& i) { return i.dir == dir; });
        if (it == self->everything.end()) return;
        Item item = *it;
        // Set before open(), which changes the current folder when the section is Library and
        // leaves it alone in the others. The seek comes after, since open() is what loads the
        // meeting into the player.
        self->section = Section::home;
        self->open(item);
        self->player->seek(ms);
    };
}

// ----- The library buttons ---------------------------------------------------------------

void RecordingsWindow::chooseImportClicked() {
    if (onChooseImport) onChooseImport();
}

void RecordingsWindow::openRootClicked() {
    // With nothing on this desktop to show the folder, the window says so.
    QPointer<RecordingsWindow> self(this);
    platform::DesktopOpener::openPath(
        root, DesktopOpening::telling(root.string(), DesktopOpening::What::folder, [self](const std::string& why) {
            if (self) self->showAlert(localisedQString("Recordings folder", "Папка записей"), why);
        }));
}

void RecordingsWindow::feedbackClicked() {
    if (onFeedback) onFeedback();
}

void RecordingsWindow::checkUpdatesClicked() {
    if (onUpdate) onUpdate();
}

// ----- Reading the library ------------------------------------------------------------------

void RecordingsWindow::readUpcoming(bool runsAsApplication) {
    // One read at a time: a call during a read returns and relies on the one under way. The flag
    // is set here and cleared in upcomingRead, both on the window's thread, so it needs no lock.
    if (readingUpcoming_) return;
    readingUpcoming_ = true;
    QPointer<RecordingsWindow> self(this);
    // The calendar's files may take a while: read off this thread, with the
    // caller's bindings (the home folder among them).
    platform::DetachedWork::start([self, runsAsApplication] {
        std::vector<UpcomingMeeting> meetings;
        // On a failure the empty list is still posted. upcomingRead is what clears
        // readingUpcoming_, and without that call the calendar would not be read again.
        try {
            meetings = UpcomingMeeting::next(SystemTime::clock::now(), 3, runsAsApplication);
        } catch (const std::exception& e) {
            std::cerr << "couldn't read the calendar: " << e.what() << "\n";
        }
        // Posted to the application object, which outlives the window; `self` is looked at only on
        // the window's thread, where it cannot vanish between the test and the call.
        QMetaObject::invokeMethod(
            qApp,
            [self, meetings = std::move(meetings)]() mutable {
                if (self) self->upcomingRead(std::move(meetings));
            },
            Qt::QueuedConnection);
    });
}

void RecordingsWindow::upcomingRead(std::vector<UpcomingMeeting> meetings) {
    readingUpcoming_ = false;
    if (meetings == upcoming_) return;
    upcoming_ = std::move(meetings);
    // Redraws the page directly and not through updatePlace, which would ask for the upcoming
    // meetings again and so start another read. In other places upcoming_ just waits until Home is
    // drawn.
    if (section == Section::home && !recordingOpen && homePage) {
        homePage->meetings = upcoming_;
        homePage->redraw();
    }
}

void RecordingsWindow::setRoot(const Path& newRoot) {
    root = newRoot;
    rootPath->setText(toQString(root.string()));
    rootPath->setToolTip(toQString(root.string()));
    // Drops the selection first, so that show() neither searches the new library for a meeting of
    // the old one nor holds results back while waiting for it.
    table->selectRow(-1);
    rootWatch_->watch(root);
    reload();
}

// Starts a fresh scan and gives it a number. Results carry that number and are dropped on arrival
// if `scans` has moved on, so calling this many times in a row is harmless: only the last scan
// reaches the window.
void RecordingsWindow::reload() {
    rootChanged_ = false;
    // A held result belongs to the scan being replaced; finishScan of the new one would otherwise
    // show it.
    held_.reset();
    int generation = ++scans;
    scanning = generation;
    // The worker gets its own copies of the root and the filter, as the window may change both
    // while it runs.
    Path scanRoot = root;
    RecordingFilter scanFilter = filter;
    // An earlier scan's result would be dropped anyway: let it stop at its
    // next batch. Scans that have ended are let go (their threads are done,
    // so this never waits).
    for (auto& running : runningScans_) running->thread.request_stop();
    std::erase_if(runningScans_, [](const std::shared_ptr<Scan>& scan) { return scan->finished->load(); });

    auto scan = std::make_shared<Scan>();
    QPointer<RecordingsWindow> self(this);
    // The task carries the caller's bindings (the home folder among them),
    // so the inventory resolves its paths against the same home.
    scan->thread = platform::spawn([self, generation, scanRoot, scanFilter, finished = scan->finished](std::stop_token stop) {
        // Both lists grow over the whole scan, and a batch posts them entire, not just what is
        // new. show() can therefore replace its lists and does not have to merge.
        std::vector<Item> all, filtered;
        bool delivered = false;
        auto post = [&](std::function<void(RecordingsWindow&)> job) {
            QMetaObject::invokeMethod(
                qApp, [self, generation, job = std::move(job)] {
                    if (!self || self->scans != generation) return;  // gone, or a newer scan started
                    job(*self);
                },
                Qt::QueuedConnection);
        };
        SessionInventory::scan(scanRoot, [&](std::vector<Item>&& batch) {
            // Returning false ends the scan; this is where a stop asked for by reload() or the
            // destructor takes effect.
            if (stop.stop_requested()) return false;
            // The filter reads the batch before its items are moved into `all`; the other way
            // round it would see emptied ones. Only the new batch is filtered, so earlier items
            // are not tested again.
            auto kept = scanFilter.apply(batch);
            filtered.insert(filtered.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
            all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            // Copies are made here, off the main thread; the window only moves them in.
            post([allCopy = all, filteredCopy = filtered](RecordingsWindow& window) mutable {
                window.show(std::move(allCopy), std::move(filteredCopy), false);
            });
            delivered = true;
            return true;
        });
        // Meetings not on the disk yet (their audio waits in memory for
        // room) are listed among the others, as their folders tell them;
        // those and the ones being recorded are watched, as a stop's record
        // (or its wait for room) shows in its folder alone.
        if (!stop.stop_requested()) {
            std::vector<Path> watched;
            auto unwritten = UnwrittenMeetings::of(scanRoot, all, &watched);
            const bool any = !unwritten.empty();
            if (any) {
                UnwrittenMeetings::merge(filtered, scanFilter.apply(unwritten));
                UnwrittenMeetings::merge(all, std::move(unwritten));
                // Counts as the complete result only if the disk gave no batch. After a batch,
                // finishScan below ends the scan instead, so the scan is closed once in both
                // cases.
                post([allCopy = all, filteredCopy = filtered, delivered](RecordingsWindow& window) mutable {
                    window.show(std::move(allCopy), std::move(filteredCopy), !delivered);
                });
            }
            post([watched = std::move(watched)](RecordingsWindow& window) {
                if (window.rootWatch_) window.rootWatch_->watchMeetings(watched);
            });
            // Three endings: batches came, and finishScan closes the scan; nothing was found at
            // all, and an empty complete result clears the window; only unwritten meetings were
            // found, and the complete result posted above has already closed it.
            if (delivered)
                post([](RecordingsWindow& window) { window.finishScan(); });
            else if (!any)
                post([](RecordingsWindow& window) { window.show({}, std::vector<Item>{}, true); });
        }
        finished->store(true);
    });
    // The window keeps the Scan so that its thread goes on running; dropping it here would join
    // the thread and block until the scan was over.
    runningScans_.push_back(std::move(scan));
}

void RecordingsWindow::finishScan() {
    // Passed on as complete, so show() does not hold it back a second time.
    if (held_) {
        // The whole library is read and the open meeting is not in it (it
        // was deleted or moved away): what was read shows now.
        HeldResult result = std::move(*held_);
        held_.reset();
        show(std::move(result.all), std::move(result.filtered), true);
    }
    // No scan is under way any more.
    scanning = 0;
    if (!wanted && recordingOpen && !selected()) {
        // The open meeting is gone and nothing took its place.
        followOpenMeeting(std::nullopt, true);
        updatePlace();
    }
    if (!wanted) {
        // Batches after the shown meeting's own left its page as it was; the
        // whole library may have brought more folders for its picker.
        if (detailDeferred_) showDetail();
        detailDeferred_ = false;
        return;
    }
    detailDeferred_ = false;
    // The wanted session was not in the library: the request is not retried.
    wanted.reset();
    // The window still goes where the request pointed: the Library with the detail page open, for
    // whichever row is selected or with the text for no meeting.
    section = Section::library;
    folder = RecordingFilter::Scope::all();
    recordingOpen = true;
    updatePlace();
    showDetail();
}

void RecordingsWindow::show(std::vector<Item> all, std::optional<std::vector<Item>> filtered, bool complete) {
    // Taken before the lists change: selected() turns the table's row into an entry of `items`,
    // and after the refill the same row may be another meeting.
    const std::optional<Item> shownBefore = recordingOpen ? selected() : std::nullopt;
    // The library comes newest first, in batches: a result that does not
    // reach the open meeting yet would put the newest meeting in its place,
    // and the next batch would keep that one. The rows stay as they are
    // until the batch that holds the open meeting, or the end of the scan.
    if (!complete && !wanted && shownBefore &&
        std::none_of(all.begin(), all.end(), [&](const Item& i) { return i.dir == shownBefore->dir; })) {
        held_ = HeldResult{std::move(all), std::move(filtered)};
        return;
    }
    held_.reset();
    // The meeting is remembered by its folder, because rows shift between results: with two newer
    // recordings found, the one in row 3 comes back in row 5. A requested session goes before the
    // one that is open.
    std::optional<Path> reselect = wanted;
    if (!reselect)
        if (auto current = selected()) reselect = current->dir;
    bool wantedNow = false;
    if (wanted) {
        // A partial result may not hold the wanted session yet: it waits for
        // the batch that has it, or the end of the scan.
        bool present = std::any_of(all.begin(), all.end(), [&](const Item& i) { return i.dir == *wanted; });
        if (present || complete) {
            wanted.reset();
            section = Section::library;
            folder = RecordingFilter::Scope::all();
            recordingOpen = true;
            wantedNow = true;
        }
    }
    everything = std::move(all);
    // No filtered list means no filter, and the table shows the whole library. An empty one is
    // different: the filter ran and nothing matched.
    items = filtered ? std::move(*filtered) : everything;
    refilling = true;
    refillTable();
    int row = -1;
    if (reselect)
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].dir == *reselect) {
                row = static_cast<int>(i);
                break;
            }
    // If the meeting is not found the first row is taken, so selected() is empty after this only
    // when the list is. followOpenMeeting then deals with the change of meeting.
    if (row < 0 && !items.empty()) row = 0;
    table->selectRow(row);
    // Scrolls only for a requested session. On ordinary batches the user's place in the list is
    // left alone.
    if (wantedNow && row >= 0) table->scrollToRow(row);
    refilling = false;
    if (sidebar) sidebar->setRecording(isRecording());
    if (complete) scanning = 0;
    if (!wantedNow) followOpenMeeting(shownBefore, complete);
    updatePlace();
    // A meeting comes in one batch only: once its page is drawn from this
    // scan, the later batches leave it until the scan ends (a page of an
    // hour-long meeting takes longer to draw than a batch may keep the
    // window busy).
    std::optional<Path> shown;
    if (auto item = selected()) shown = item->dir;
    // Say scan 7 draws meeting A from its first batch. The second and third find scan 7 and A
    // already noted, set detailDeferred_ and leave the page, and finishScan draws it once more at
    // the end. A complete result, a requested session or another meeting is drawn at once.
    if (!complete && !wantedNow && shown && detailScan_ == scans && detailDir_ == shown) {
        detailDeferred_ = true;
        return;
    }
    detailScan_ = scans;
    detailDir_ = shown;
    showDetail();
}

void RecordingsWindow::followOpenMeeting(const std::optional<Item>& before, bool scanComplete) {
    // Runs after the refill, so selected() is the meeting shown now and `before` the one shown
    // until then. It changes only recordingOpen and `folder`; the caller must redraw with
    // updatePlace.
    if (!recordingOpen) return;
    auto item = selected();
    if (!item) {
        // No meeting left to show (the last one was deleted): the place's
        // own page shows, with what it says when it is empty, instead of an
        // empty meeting page; with no meeting at all, the whole library's.
        if (!scanComplete) return;
        recordingOpen = false;
        if (everything.empty()) folder = RecordingFilter::Scope::all();
        return;
    }
    // The open meeting moved to another folder, or another took its place
    // (it was deleted): the place follows the meeting shown, so the crumbs
    // name the folder it is in now.
    if (section == Section::library && before && (before->dir != item->dir || before->project != item->project))
        folder = item->project ? RecordingFilter::Scope::project(*item->project) : RecordingFilter::Scope::unfiled();
}

// Returns a copy, so a caller can keep using the meeting after a scan has replaced `items`. The
// row is checked against the list, as it may be -1 or point past the end.
std::optional<RecordingsWindow::Item> RecordingsWindow::selected() const {
    int row = table ? table->selectedRow() : -1;
    if (row < 0 || row >= static_cast<int>(items.size())) return std::nullopt;
    return items[row];
}

std::optional<RecordingsWindow::Version> RecordingsWindow::selectedVersion() const {
    // The selector's entries are filled from `versions` in the same order, so the index serves for
    // both.
    int index = versionSelector ? versionSelector->currentIndex() : -1;
    if (index < 0 || index >= static_cast<int>(versions.size())) return std::nullopt;
    return versions[index];
}

std::optional<RecordingsWindow::Path> RecordingsWindow::artifactDirectory() const {
    // The chosen version's folder goes first: its transcript and summary may lie elsewhere than
    // the meeting's own. A meeting without versions gives its own folder.
    if (auto version = selectedVersion()) return version->dir;
    if (auto item = selected()) return item->dir;
    return std::nullopt;
}

void RecordingsWindow::open(const Item& item) {
    auto has = [&](const std::vector<Item>& list) {
        return std::any_of(list.begin(), list.end(), [&](const Item& i) { return i.dir == item.dir; });
    };
    // A search may have left the meeting out of the list. The whole library takes the list's place
    // then, since the meeting needs a row to be selected; the filter applies again with the next
    // scan.
    if (!has(items)) items = everything;
    recordingOpen = true;
    if (section == Section::library)
        folder = item.project ? RecordingFilter::Scope::project(*item.project) : RecordingFilter::Scope::unfiled();
    // Selecting the row must not pass through listSelectionChanged, which would draw the page a
    // first time before the two calls at the end do.
    refilling = true;
    refillTable();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].dir == item.dir) {
            table->selectRow(static_cast<int>(i));
            table->scrollToRow(static_cast<int>(i));
            break;
        }
    refilling = false;
    updatePlace();
    showDetail();
}

void RecordingsWindow::showSection(Section chosen) {
    section = chosen;
    // Unlike a choice in the sidebar this leaves `folder` alone, so the Library comes back where
    // it was.
    recordingOpen = false;
    updatePlace();
}

void RecordingsWindow::setVisibleSafely(QWidget* view, bool visible) {
    // isVisibleTo asks for the view's own setting, also while the window is hidden; isVisible
    // would then say no for a view that is set to show. Nothing is done when the setting already
    // fits, which spares a new layout.
    if (view && view->isVisibleTo(view->parentWidget()) != visible) view->setVisible(visible);
}

// Brings the widgets in line with section, folder and recordingOpen; callers change those first.
// It refreshes the content of the current section only, so a page that was out of sight is brought
// up to date when it is chosen. The meeting page itself is left to showDetail.
void RecordingsWindow::updatePlace() {
    if (sidebar) {
        // The row shows if dictation is switched on, if there is a history from before, or if the
        // user is on that page now, so that the current row does not vanish from under them.
        bool dictation = Config::flag(Config::Key::dictationEnabled, Config::load()) ||
                         (pieces_.dictationHistory && fs::exists(*pieces_.dictationHistory)) || section == Section::dictation;
        sidebar->row(Section::dictation)->setVisible(dictation);
        sidebar->setSection(section);
    }
    bool open = recordingOpen;
    setVisibleSafely(homePage, section == Section::home && !open);
    setVisibleSafely(folderPage, section == Section::library && !open);
    setVisibleSafely(dictationPage, section == Section::dictation && !open);
    setVisibleSafely(askPage, section == Section::ask && !open);
    setVisibleSafely(detailPage, open);
    setVisibleSafely(viewSwitch, section == Section::home && !open);
    // Home without an open meeting uses the full width. With one, the month and the table stand
    // beside it; in the Library the tree stands there either way.
    setVisibleSafely(secondary, section == Section::library || open);
    setVisibleSafely(miniMonth, section == Section::home);
    setVisibleSafely(table, section == Section::home);
    setVisibleSafely(tree, section == Section::library);

    switch (section) {
    case Section::ask: updateAskScope(); break;
    case Section::dictation:
        if (reloadDictation_) reloadDictation_();
        break;
    case Section::library: {
        auto folders = Projects::all(root, everything);
        std::optional<Path> openRecording;
        if (open)
            if (auto item = selected()) openRecording = item->dir;
        tree->update(folders, everything, folder, openRecording);
        // Under an open meeting the folder page is hidden: it is drawn when
        // it shows again.
        if (!open) drawFolderPage();
        break;
    }
    case Section::home:
        // Home shows the searched list but is given the whole library too, together with the query
        // that made the difference.
        homePage->items = items;
        homePage->everything = everything;
        homePage->query = filter.query;
        // Gives what is known now and starts a background read, whose result redraws the page by
        // itself.
        homePage->meetings = upcomingMeetings ? upcomingMeetings() : std::vector<UpcomingMeeting>{};
        homePage->redraw();
        break;
    }
    drawCrumbs();
    if (innerSplit) {
        // Without the column the seam would be a line down the edge of the page, so it is made
        // transparent.
        bool columnShown = section == Section::library || open;
        innerSplit->setSeam(columnShown ? Tone(Brand::line) : Tone(Qt::transparent));
        innerSplit->update();
    }
}

std::optional<std::string> RecordingsWindow::askForNewFolder() {
    std::optional<std::string> parent;
    // The new folder goes inside the project folder being viewed, and elsewhere at the top level.
    // newInsideChosen depends on this: it sets `folder` and then calls here.
    if (section == Section::library && folder.kind == RecordingFilter::Scope::Kind::project) parent = folder.path;
    auto name = askForName(localised("New folder", "Новая папка"), QString(), localised("Create", "Создать"));
    if (!name) return std::nullopt;
    std::optional<std::string> added;
    // Unchanged carries a text meant for the user. A cancelled prompt and a refusal both return
    // nothing, so a caller like projectPicked files no meeting.
    try {
        added = Projects::add(*name, parent, root);
    } catch (const Projects::Unchanged& e) {
        sayAboutFolders(e.what());
        return std::nullopt;
    }
    if (added) {
        // The tree and the folder page take in the new folder here, and showDetail fills the
        // picker with it.
        updatePlace();
        showDetail();
    }
    return added;
}

std::shared_ptr<QMenu> RecordingsWindow::folderMenu(const std::string& path) {
    auto menu = std::make_shared<QMenu>();
    menu->setObjectName(QStringLiteral("folder.menu"));
    menu->addMenu(folderTemplateItem(path));
    // The submenu and the entries below carry the folder's path as data, so an action can be told
    // to belong to it.
    menu->menuAction()->setData(toQString(path));
    QPointer<RecordingsWindow> self(this);
    struct Entry {
        const char* english;
        const char* russian;
        void (RecordingsWindow::*action)(const std::string&);
    };
    for (const Entry& e : {Entry{"New folder inside…", "Новая папка внутри…", &RecordingsWindow::newInsideChosen},
                           Entry{"Rename…", "Переименовать…", &RecordingsWindow::askToRename},
                           Entry{"Delete folder…", "Удалить папку…", &RecordingsWindow::askToDelete}}) {
        QAction* action = menu->addAction(localised(e.english, e.russian));
        action->setData(toQString(path));
        auto method = e.action;
        // The dialogs run after the menu has closed.
        connect(action, &QAction::triggered, this, [self, method, path] {
            QMetaObject::invokeMethod(
                self.data(), [self, method, path] {
                    if (self) ((*self).*method)(path);
                },
                Qt::QueuedConnection);
        });
    }
    return menu;
}

// ----- The meeting detail -------------------------------------------------------------

void RecordingsWindow::renderMarkdown(QTextBrowser* view, const std::string& markdown) {
    QTextDocument* document = view->document();
    if (pieces_.renderMarkdown)
        pieces_.renderMarkdown(*document, markdown);
    else
        RecordingsWindowPieces::plainMarkdown(*document, markdown);
    // After the text, since filling the document resets the margins.
    insetDocument(document);
}

void RecordingsWindow::fallbackButtons() {
    // Without the meeting actions' own rules: a control is usable exactly
    // when its handler is there and a meeting is open.
    const auto item = selected();
    bool open = item && !item->unwritten;
    // Two reasons to be greyed out, told apart by the tooltip: without a handler it says the
    // function is unavailable, without a written meeting it just keeps its usual one. For a button
    // with a picture alone that is its title, which would be lost if the tooltip were cleared.
    auto set = [&](VeskButton* button, bool offered) {
        button->setEnabled(offered && open);
        button->setToolTip(offered ? (button->isImageOnly() ? button->title() : QString()) : MeetingActions::unavailable());
    };
    set(finishButton, bool(actions.finish));
    set(retranscribeButton, bool(actions.retranscribe));
    set(openTranscriptButton, bool(actions.openTranscript));
    set(openFolderButton, bool(actions.openFolder));
    set(deleteButton, bool(actions.deleteRecording));
    set(rebuildButton, bool(actions.rebuild));
    set(editSummaryButton, bool(actions.editSummary));
    set(shareButton, bool(actions.share));
    set(replaceWordButton, bool(actions.replaceWord));
    busyLabel->setVisible(working);
    busyLabel->setText(working ? localisedQString("working…", "работаю…") : QString());
}

void RecordingsWindow::showDate(const std::optional<Item>& item) {
    if (!item) {
        detailDate->clear();
        return;
    }
    // The meeting's length is its audio's (MeetingAudio), as the list has
    // it; where the player holds the audio, the header takes the length
    // from there, so that the two agree also when the audio changed since
    // the list was read.
    Item dated = *item;
    // Until the audio is loaded and has a length, the list's own value stands; onLength calls this
    // again when the player knows better. The change is made on a copy and the list keeps its
    // number.
    if (player->hasPlayer() && player->loaded() && player->duration() > 0) dated.duration = player->duration();
    detailDate->setText(toQString(RecordingLines::dateLine(dated)));
}

void RecordingsWindow::showDetail() {
    // Draws the whole page for selected(). The first two returns leave the page untouched for an
    // open edit. The later ones, for no meeting, an unwritten one, a version still to be made or a
    // missing transcript, each fill what they can and call updateButtons before leaving, so a new
    // early return has to do the same.
    auto item = selected();
    // 1. An open edit of this meeting's summary keeps the page as it is.
    if (editingSummary && item && *editingSummary == item->dir) return;
    // An edit that could not be stored stays open on screen.
    if (!commitSummaryEdit()) return;
    // 2.
    processingSteps->setSession(item ? std::optional<std::string>(item->name) : std::nullopt);
    // 3. A version chosen for one meeting is forgotten when another is shown.
    std::optional<Path> dir = item ? std::optional<Path>(item->dir) : std::nullopt;
    if (versionSession != dir) {
        versionSession = dir;
        versionKey.reset();
    }
    // A meeting not on the disk yet has none of its files: nothing of its
    // folder is read, played or offered until it is written.
    const bool unwritten = item && item->unwritten;
    // 4-8. The transcript versions.
    versions = item && !unwritten ? TranscriptVersions::read(item->dir) : std::vector<Version>{};
    versionSelector->clear();
    for (size_t i = 0; i < versions.size(); ++i) {
        const auto& v = versions[i];
        // Counted from 1 for the reader, while the index into `versions` stays counted from 0.
        versionSelector->addItem(QString::number(i + 1) + QStringLiteral(" · ") + toQString(v.title()));
        versionSelector->setItemData(static_cast<int>(i), toQString(v.engine + " · " + v.model + " · " + isoDateText(v.createdAt)),
                                     Qt::ToolTipRole);
    }
    // The remembered version comes first, then the last one that is not a request: for result,
    // result, request that is index 1. If there are only requests nothing is chosen here, and the
    // combo box stays on the entry it took when it was filled.
    int chosen = -1;
    if (versionKey)
        for (size_t i = 0; i < versions.size(); ++i)
            if (versionKeyOf(versions[i]) == *versionKey) {
                chosen = static_cast<int>(i);
                break;
            }
    if (chosen < 0)
        for (int i = static_cast<int>(versions.size()) - 1; i >= 0; --i)
            if (!versions[i].isRequest) {
                chosen = i;
                break;
            }
    if (chosen >= 0) versionSelector->setCurrentIndex(chosen);
    // A single version leaves nothing to choose, but its index still counts: selectedVersion reads
    // the selector whether or not it shows.
    versionSelector->setVisible(versions.size() >= 2);
    auto version = selectedVersion();
    // An automatic choice is remembered like the user's own, so a version that arrives while the
    // meeting stays open does not change the text being read.
    versionKey = version ? std::optional<std::string>(versionKeyOf(*version)) : std::nullopt;
    // 9.
    while (QLayoutItem* child = speakersLayout_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    while (QLayoutItem* child = chipsLayout_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    // 10-12.
    updateProjectPicker(item);
    player->loadSession(item && !unwritten ? std::optional<Path>(item->dir) : std::nullopt);
    // Audio still being opened counts as playable for now, so the note about missing sound does
    // not flash up. onLoaded sets both again when the outcome is known.
    const bool playable = player->hasPlayer() || player->isLoading();
    player->setVisible(playable);
    noAudioNote->setVisible(item && !unwritten && !playable && !item->hasAudio);
    // 13.
    std::optional<std::string> noticeText;
    if (item) {
        // The recording's own state goes first; a failed delivery is mentioned only when there is
        // nothing else to say.
        noticeText = RecordingLines::noticeLine(*item);
        if (!noticeText) noticeText = MeetingDelivery::failureLine(item->dir);
    }
    notice->setText(toQString(noticeText.value_or("")));
    notice->setVisible(noticeText && !noticeText->empty());
    // 14-15.
    showDate(item);
    if (item && item->started)
        miniMonth->setDate(QDateTime::fromMSecsSinceEpoch(
                               chr::duration_cast<chr::milliseconds>(item->started->time_since_epoch()).count())
                               .date());

    auto updateButtons = [this] {
        if (actions.updateButtons)
            actions.updateButtons();
        else
            fallbackButtons();
    };
    // The same pattern as for the buttons: the installed action decides, and without one the two
    // pickers are hidden, as nothing would fill them.
    auto updateSummaryBar = [this](const std::optional<Item>& shown) {
        if (actions.updateSummaryBar) {
            actions.updateSummaryBar(shown);
            return;
        }
        templatePicker->hide();
        historyPicker->hide();
    };
    // 16. No meeting.
    if (!item) {
        detailTitle->setText(items.empty() ? recordingWaitsForRoom
                                                 ? localisedQString("A recording waits for room on the disk: it appears here once it stops",
                                                                    "Запись ждёт места на диске: она появится здесь, когда остановится")
                                                 : localisedQString("No recordings yet", "Записей пока нет")
                                           : localisedQString("Select a recording", "Выберите запись"));
        openingLabel->clear();
        for (QTextBrowser* view : {summaryText, transcriptText, notesText}) {
            view->clear();
            // For these three views the name "meeting-words" stands for text that comes from the
            // meeting. It is taken off wherever the window's own sentences are shown.
            view->setObjectName(QString());
        }
        recordingChat->showMeeting(std::nullopt);
        recordingChat->setEnabled(true);
        recordingChat->setPlaceholder(toQString(ChatConversation::placeholder()));
        updateSummaryBar(std::nullopt);
        updateButtons();
        return;
    }
    if (unwritten) {
        // Its state stands in the notice above; the pages say what comes.
        detailTitle->setText(itemTitle(*item));
        const std::string later = MeetingRules::notWrittenYet(*item);
        recordingChat->showMeeting(std::nullopt);
        recordingChat->setEnabled(false);
        recordingChat->setPlaceholder(toQString(later));
        updateSummaryBar(std::nullopt);
        openingLabel->setText(toQString(later));
        for (QTextBrowser* view : {summaryText, transcriptText, notesText}) {
            renderMarkdown(view, later);
            view->setObjectName(QString());
        }
        updateButtons();
        return;
    }
    // 17-18. A folder of the user's own keeps no conversation: none is
    // offered for it, and the field says why.
    recordingChat->showMeeting(item->dir);
    recordingChat->setEnabled(item->ours);
    recordingChat->setPlaceholder(toQString(item->ours ? ChatConversation::placeholder() : MeetingRules::notOurs()));
    updateSummaryBar(item);
    detailTitle->setText(itemTitle(*item));
    // A time followed while the audio is still being opened plays once it is.
    bool canSeek = player->hasPlayer() || player->isLoading();

    // 19. The Notes tab, from the meeting's own folder.
    std::string notes = readText(item->dir, "notes.md").value_or("");
    std::vector<int64_t> marks;
    if (auto bytes = readText(item->dir, "marks.json")) {
        // Parsing without exceptions gives a discarded value for a broken file, which is no array,
        // so the page is drawn as if there were no marks.
        auto json = nlohmann::json::parse(*bytes, nullptr, false);
        if (json.is_array()) {
            // All or nothing: a single entry that is not a whole number drops the whole list,
            // since get would otherwise throw or round it.
            bool ints = std::all_of(json.begin(), json.end(), [](const nlohmann::json& v) { return v.is_number_integer(); });
            if (ints)
                for (const auto& v : json) marks.push_back(v.get<int64_t>());
        }
    }
    std::sort(marks.begin(), marks.end());
    const auto kept = MeetingNotes::keptBeside(item->dir);
    {
        auto transcript = Transcript::read(item->dir);
        auto names = SpeakerNameRecord::read(item->dir);
        if (actions.notesPage) {
            actions.notesPage(*notesText->document(), notes, marks, transcript, names, canSeek, kept);
            insetDocument(notesText->document());
        } else if (notes.empty() && marks.empty() && kept.empty()) {
            notesText->setPlainText(localised(
                "Nothing was noted in this meeting. While recording, the strip at the edge of the screen has a flag that "
                "marks a moment and a pencil for notes. The summary takes both as what mattered.",
                "В этой встрече ничего не отмечено. Во время записи на полоске у края экрана есть флажок, который "
                "отмечает момент, и карандаш для заметок. Саммари считает и то и другое важным."));
            insetDocument(notesText->document());
        } else {
            std::string page;
            // Marks are kept in milliseconds and the clock takes seconds: 90500 becomes 90.5.
            // Dividing by 1000.0 keeps the fraction for clock() to deal with.
            for (int64_t mark : marks) page += "- \u2691 " + RecordingPlayerBar::clock(mark / 1000.0) + "\n";
            // The blank line ends the markdown list; without it the first line of the notes would
            // be read as part of the last mark.
            if (!marks.empty() && !notes.empty()) page += "\n";
            page += notes;
            for (const auto& file : kept)
                page += std::string(page.empty() ? "" : "\n\n") + "**" + file.file + "**\n\n" + file.text;
            renderMarkdown(notesText, page);
        }
    }
    notesText->setObjectName(notes.empty() && marks.empty() && kept.empty() ? QString()
                                                                            : QStringLiteral("meeting-words"));
    scrollToStart(notesText);

    // 20-21. The shown folder and the waiting line.
    Path shown = artifactDirectory().value_or(item->dir);
    std::optional<std::string> waiting;
    auto shownTranscript = Transcript::read(shown);
    // A request whose folder already has a transcript shows it with a line saying that a new one
    // is awaited. Without one there is nothing to show but the request's state, and the method
    // ends here.
    if (version && version->isRequest) {
        if (shownTranscript) {
            waiting = RecordingLines::waitingLine(*version);
        } else {
            // The summary of the new version is written from its transcript.
            renderMarkdown(summaryText, RecordingLines::summaryAfterNewTranscript());
            openingLabel->clear();
            std::string text = version->title();
            // Only a failed request has its reason added; for the others the title says enough.
            if (version->state.kind == Kind::failed) text += "\n\n" + version->state.reason;
            transcriptText->setPlainText(toQString(text));
            insetDocument(transcriptText->document());
            summaryText->setObjectName(QString());
            transcriptText->setObjectName(QString());
            updateButtons();
            return;
        }
    }
    // 22. The Summary tab.
    if (auto summary = readText(shown, "summary.md")) {
        summaryText->setObjectName(QStringLiteral("meeting-words"));
        std::string text = *summary;
        if (waiting)
            // Rebuild is greyed out until then: the line says why.
            text = std::string(localised("This summary belongs to the previous transcript. A new one is written once "
                                         "the new transcript is made.\n\n",
                                         "Это саммари предыдущей расшифровки. Новое будет написано, когда будет готова "
                                         "новая расшифровка.\n\n")) +
                   text;
        else if (!PostProcessor::hasCurrentSummary(shown))
            text = std::string(localised("This summary belongs to the previous transcript.\n\n",
                                         "Это саммари предыдущей расшифровки.\n\n")) +
                   text;
        renderMarkdown(summaryText, text);
    } else {
        summaryText->setObjectName(QString());
        // Summaries that are switched off are named as such; otherwise the placeholder speaks for
        // the state the summary is in.
        renderMarkdown(summaryText, item->summary.kind == Kind::off ? std::string(localised("Summaries are off.", "Саммари выключены."))
                                                                    : RecordingLines::summaryPlaceholder(*item));
    }
    // 23. The Transcript tab.
    auto markdown = readText(shown, Transcript::markdownFileName);
    // The shared name alone is not enough: the step must also be pending or deferred, so a meeting
    // whose transcript is made is not announced as in progress.
    bool transcribingThis = (item->transcript.kind == Kind::pending || item->transcript.kind == Kind::deferred) &&
                            RecordingLines::transcribing &&
                            *RecordingLines::transcribing == item->name;
    if (!shownTranscript) {
        // A readable text file is shown even when the transcript's data cannot be read. After that
        // comes work in progress, and last the plain statement that there is none.
        std::string text = markdown ? *markdown
                                    : transcribingThis ? RecordingLines::transcribingNow()
                                                       : std::string(localised("No transcript yet.", "Расшифровки пока нет."));
        renderMarkdown(transcriptText, text);
    } else {
        // The names are read beside the transcript shown, so each version keeps its own.
        auto names = SpeakerNameRecord::read(shown);
        if (actions.conversation) {
            actions.conversation(*transcriptText->document(), *shownTranscript, names, canSeek);
        } else {
            // Without the conversation view: the transcript as its file reads.
            renderMarkdown(transcriptText, markdown.value_or(shownTranscript->rendered(item->name, names ? std::optional(names->names()) : std::nullopt)));
        }
        if (waiting) {
            // Put in after the document has been filled, because filling replaces what was there.
            // The explicit format keeps the line from taking on the look of the first heading or
            // speaker.
            QTextCursor cursor(transcriptText->document());
            cursor.movePosition(QTextCursor::Start);
            QTextCharFormat format;
            format.setFont(Fonts::system(12));
            format.setForeground(Brand::sub.on(transcriptText));
            // The foreground is a colour already resolved for this view; the property keeps the
            // name of the tone it came from, which cannot be read back from the colour.
            format.setProperty(MeetingTexts::brandProperty, QString::fromLatin1(Brand::sub.name));
            cursor.insertText(toQString(*waiting + "\n\n"), format);
        }
        insetDocument(transcriptText->document());
    }
    transcriptText->setObjectName(markdown || shownTranscript ? QStringLiteral("meeting-words") : QString());
    // 24.
    scrollToStart(summaryText);
    scrollToStart(transcriptText);
    // 25. The Speakers tab and the chips.
    if (!shownTranscript) {
        if (item->transcript.kind == Kind::pending || item->transcript.kind == Kind::deferred)
            openingLabel->setText(transcribingThis ? toQString(RecordingLines::transcribingNow())
                                                   : localisedQString("Not transcribed yet.", "Ещё не расшифровано."));
        else
            openingLabel->setText(localised("No transcript — nothing to name.", "Расшифровки нет — имена подбирать не из чего."));
        updateButtons();
        return;
    }
    auto names = SpeakerNameRecord::read(shown);
    QString opening = toQString(SessionInventory::opening(*shownTranscript, names, 8));
    // The label is a single line, so the turns are joined with dots.
    opening.replace(QLatin1Char('\n'), QStringLiteral(" · "));
    openingLabel->setText(opening);
    auto samples = SessionInventory::samples(*shownTranscript, names);
    for (const auto& sample : samples) {
        // The action may be missing or may return nothing for a sample; both lead to the plain
        // row, so each speaker has one.
        QWidget* row = actions.speakerRow ? actions.speakerRow(sample, shown) : nullptr;
        if (!row) {
            // A plain row where the speakers' handlers are missing.
            row = new QWidget;
            auto* column = new QVBoxLayout(row);
            column->setContentsMargins(0, 4, 0, 4);
            column->setSpacing(2);
            QString name = toQString(sample.name.value_or(SpeakerNames::described(sample.label)));
            auto* title = view_kit::label(name + QStringLiteral(" · ") + QString::number(sample.turns) +
                                              localised(" turns", " реплик"),
                                          13, QFont::Medium, Brand::ink);
            title->setObjectName(QStringLiteral("meeting-words"));
            column->addWidget(title);
            auto* first = view_kit::cutLabel(toQString(sample.first), 12, QFont::Normal, Brand::sub);
            first->setObjectName(QStringLiteral("meeting-words"));
            column->addWidget(first);
        }
        speakersLayout_->addWidget(row);
    }
    // At most five names fit the row and the rest are counted: seven speakers give five chips and
    // "+2". The Speakers tab lists them in full.
    for (size_t i = 0; i < samples.size() && i < 5; ++i)
        chipsLayout_->addWidget(speakerChip(toQString(samples[i].name.value_or(SpeakerNames::described(samples[i].label)))));
    if (samples.size() > 5) chipsLayout_->addWidget(speakerChip(QStringLiteral("+") + QString::number(samples.size() - 5)));
    updateButtons();
}

void RecordingsWindow::versionSelected(int index) {
    if (index < 0 || index >= static_cast<int>(versions.size())) return;
    // showDetail reads the versions again and finds this one by its key, so the choice holds even
    // if the list has changed since it was filled.
    versionKey = versionKeyOf(versions[index]);
    showDetail();
}

void RecordingsWindow::pageSwitched(int index) {
    if (index >= 0 && index < detailTabs->count()) detailTabs->setCurrentIndex(index);
    // If the index had no page the tabs stayed where they were, and the switch is put back to
    // match them.
    if (pageSwitch->selectedSegment() != detailTabs->currentIndex()) pageSwitch->setSelectedSegment(detailTabs->currentIndex());
}

// ----- Crumbs, folder page, ask scope ------------------------------------------------------

void RecordingsWindow::drawCrumbs() {
    // The row is built anew each time the place changes, so the old labels and buttons go first,
    // along with the layout items that held them.
    while (QLayoutItem* child = crumbRow_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    struct Crumb {
        QString title;
        std::function<void()> go;
    };
    QPointer<RecordingsWindow> self(this);
    // Makes the step a crumb takes. Without a scope the current folder is left alone. Leaving the
    // open meeting is part of it, so the crumb of the folder one is already in leads back from a
    // meeting to its page.
    auto goTo = [self](Section to, std::optional<RecordingFilter::Scope> scope) {
        return [self, to, scope] {
            if (!self) return;
            self->section = to;
            if (scope) self->folder = *scope;
            self->recordingOpen = false;
            self->updatePlace();
        };
    };
    std::vector<Crumb> list;
    switch (section) {
    case Section::home: list.push_back({localised("Home", "Главная"), goTo(Section::home, std::nullopt)}); break;
    case Section::library:
        list.push_back({localised("Library", "Библиотека"), goTo(Section::library, RecordingFilter::Scope::all())});
        if (folder.kind == RecordingFilter::Scope::Kind::unfiled)
            list.push_back({localised("No folder", "Без папки"), goTo(Section::library, RecordingFilter::Scope::unfiled())});
        if (folder.kind == RecordingFilter::Scope::Kind::project)
            for (const auto& path : Projects::trail(folder.path))
                list.push_back({toQString(Projects::leaf(path)), goTo(Section::library, RecordingFilter::Scope::project(path))});
        break;
    case Section::dictation: list.push_back({localised("Dictation", "Диктовка"), nullptr}); break;
    case Section::ask: list.push_back({localised("Ask", "Спросить"), nullptr}); break;
    }
    if (recordingOpen)
        if (auto item = selected()) list.push_back({itemTitle(*item), nullptr});
    // Kept in the same order as the crumbs, so a button's tag is the index of its step.
    crumbGoes.clear();
    for (const auto& c : list) crumbGoes.push_back(c.go);
    // With two crumbs or more the first is a button, alone it is a plain label; the start differs
    // by 10. placeCrumbs hands the value on through the bar's pointer.
    crumbsLeading = list.size() >= 2 ? 14 : 24;
    for (size_t i = 0; i < list.size(); ++i) {
        // The last crumb is the place itself: a label, not a button, so its step is not used. It
        // may shrink to 1 pixel, which lets a long title be cut before it pushes the others out.
        if (i + 1 == list.size()) {
            auto* label = view_kit::cutLabel(list[i].title, 13, QFont::DemiBold, Brand::ink);
            label->setObjectName(QStringLiteral("meeting-words"));
            label->setMinimumWidth(1);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            crumbRow_->addWidget(label, 1);
            continue;
        }
        auto* button = new VeskButton(list[i].title, VeskButton::Kind::ghost, VeskButton::Size::small);
        button->setObjectName(QStringLiteral("meeting-words"));
        button->setProperty("crumbTag", static_cast<int>(i));
        int tag = static_cast<int>(i);
        connect(button, &QAbstractButton::clicked, this, [this, tag] { crumbClicked(tag); });
        crumbRow_->addWidget(button);
        crumbRow_->addWidget(view_kit::symbol(QStringLiteral("chevron.right"), 12, Brand::faint));
    }
    placeCrumbs();
}

void RecordingsWindow::placeCrumbs() {
    // Views added to a shown widget appear only later; the row is measured now.
    for (QWidget* w : crumbs->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) w->show();
    crumbRow_->activate();
    static_cast<TopBar*>(topBar_)->place();
}

void RecordingsWindow::crumbClicked(int tag) {
    if (tag < 0 || tag >= static_cast<int>(crumbGoes.size()) || !crumbGoes[tag]) return;
    // Copied before the call: the step runs updatePlace and with it drawCrumbs, which clears
    // crumbGoes and would destroy the function while it runs.
    auto go = crumbGoes[tag];
    go();
}

void RecordingsWindow::drawFolderPage() {
    auto folders = Projects::all(root, everything);
    switch (folder.kind) {
    case RecordingFilter::Scope::Kind::all: {
        // Counts the recordings without a folder for the top page. The other two pages pass no
        // count.
        int unfiled = static_cast<int>(std::count_if(everything.begin(), everything.end(), [](const Item& i) { return !i.project; }));
        folderPage->update(localised("My files", "Мои файлы"), Projects::children(std::nullopt, folders), unfiled, {});
        break;
    }
    case RecordingFilter::Scope::Kind::unfiled: {
        std::vector<Item> unfiled;
        for (const auto& i : everything)
            if (!i.project) unfiled.push_back(i);
        folderPage->update(localised("No folder", "Без папки"), {}, std::nullopt, unfiled);
        break;
    }
    case RecordingFilter::Scope::Kind::project: {
        // Only recordings filed in exactly this folder: one in "Work/Acme" is not listed under
        // "Work", where the sub-folder stands instead.
        std::vector<Item> filed;
        for (const auto& i : everything)
            if (i.project && *i.project == folder.path) filed.push_back(i);
        folderPage->update(toQString(Projects::leaf(folder.path)), Projects::children(folder.path, folders), std::nullopt, filed);
        break;
    }
    }
}

void RecordingsWindow::updateAskScope() {
    // The choice is remembered by path, as its position shifts when folders come or go.
    QVariant remembered = askScope->currentData();
    askScope->clear();
    askScope->addItem(localised("All meetings", "Все встречи"));
    for (const auto& path : Projects::all(root, everything)) askScope->addItem(toQString(path), toQString(path));
    // "All meetings" carries no data and a deleted folder is not found; both end at index 0.
    int index = remembered.isValid() ? askScope->findData(remembered) : -1;
    askScope->setCurrentIndex(index >= 0 ? index : 0);
}

void RecordingsWindow::homeViewSwitched(int segment) {
    if (auto mode = RecordingsHomePage::mode(segment)) homePage->setMode(*mode);
}

void RecordingsWindow::miniMonthPicked(SystemTime day) {
    const LocalCalendar& calendar = LocalCalendar::current();
    auto end = calendar.addingDays(calendar.startOfDay(day), 1);
    if (!end) return;
    // `items` runs from newest to oldest, so the first one that started before the end of the
    // picked day is taken. For 10 May, with meetings on 12, 9 and 3 May, the one of 9 May opens; a
    // day with several opens its latest. Meetings without a start are passed over, and a day
    // before the first meeting does nothing.
    for (const auto& item : items)
        if (item.started && *item.started < *end) {
            // The reference points into `items`, and open() may end in a modal alert about an
            // unsaved edit, during which a scan result can replace that list.
            Item chosen = item;
            open(chosen);
            return;
        }
}

// ----- Folders ------------------------------------------------------------------------------

QMenu* RecordingsWindow::folderTemplateItem(const std::string& path) {
    auto* menu = new QMenu(localised("Summary template", "Шаблон саммари"));
    menu->setObjectName(QStringLiteral("folder.template"));
    std::string current = "standard";
    // The file maps a folder's path to a template's id. A missing or damaged file, or an entry
    // that is no text, leaves "standard" ticked.
    if (auto bytes = platform::readFile(SummaryTemplates::directory() / "folders.json")) {
        auto json = nlohmann::json::parse(*bytes, nullptr, false);
        if (json.is_object()) {
            auto entry = json.find(path);
            if (entry != json.end() && entry->is_string()) current = entry->get<std::string>();
        }
    }
    QPointer<RecordingsWindow> self(this);
    for (const auto& t : SummaryTemplates::all(Config::summary(Config::load()).summaryTemplate)) {
        QAction* action = menu->addAction(toQString(t.title));
        action->setCheckable(true);
        action->setChecked(t.id == current);
        action->setData(QStringList{toQString(path), toQString(t.id)});
        std::string id = t.id;
        connect(action, &QAction::triggered, this, [self, path, id] {
            if (self) self->folderTemplateChosen(path, id);
        });
    }
    return menu;
}

void RecordingsWindow::folderTemplateChosen(const std::string& path, const std::string& templateId) {
    // The result is the reason for a refusal, or nothing on success. The page is drawn again
    // either way.
    if (auto why = SummaryTemplates::setFolderDefault(templateId, path)) sayAboutFolders(*why);
    showDetail();
}

void RecordingsWindow::newInsideChosen(const std::string& path) {
    // Moves the view into the folder first, because askForNewFolder takes the parent from there. A
    // cancelled prompt leaves the view in it.
    folder = RecordingFilter::Scope::project(path);
    askForNewFolder();
}

void RecordingsWindow::askToRename(const std::string& path) {
    auto name = askForName(localised("Rename folder", "Переименовать папку"), toQString(Projects::leaf(path)),
                           localised("Rename", "Переименовать"));
    if (!name) return;
    std::optional<Projects::Renamed> renamed;
    try {
        renamed = Projects::rename(path, *name, root, everything);
    } catch (const Projects::Unchanged& e) {
        sayAboutFolders(e.what());
        return;
    }
    if (!renamed) return;
    // The folder on view follows if it is the renamed one or lies inside it: with "Work" renamed
    // to "Jobs", "Work/Acme" becomes "Jobs" plus "/Acme". The slash in the comparison keeps
    // "Workshop" out.
    if (folder.kind == RecordingFilter::Scope::Kind::project &&
        (folder.path == path || folder.path.rfind(path + "/", 0) == 0))
        folder = RecordingFilter::Scope::project(renamed->path + folder.path.substr(path.size()));
    reload();
    // A rename can succeed in part. Meetings whose record could not be changed are named with the
    // folder they are still in, after the reload has been started.
    if (!renamed->kept.empty()) {
        const std::string was = Projects::leaf(path), now = Projects::leaf(renamed->path);
        const std::string kept = meetingsWithFolders(renamed->kept);
        sayAboutFolders(localised("“" + was + "” was renamed to “" + now +
                                      "”, but these meetings couldn't be changed and stay in their old folder: " + kept +
                                      ". Each meeting's log has the details.",
                                  "Папка «" + was + "» переименована в «" + now + "», но эти встречи не удалось изменить, и они остались в прежней папке: " +
                                      kept + ". Подробности в логе каждой встречи."));
    }
}

void RecordingsWindow::askToDelete(const std::string& path) {
    QMessageBox alert(panel);
    alert.setObjectName(QStringLiteral("folder.delete.alert"));
    alert.setIcon(QMessageBox::Question);
    alert.setText(localised("Delete “", "Удалить папку «") + toQString(Projects::leaf(path)) + localised("”?", "»?"));
    alert.setInformativeText(localised("Its recordings stay, without a folder.", "Записи останутся, просто без папки."));
    QPushButton* remove = alert.addButton(localised("Delete folder", "Удалить папку"), QMessageBox::AcceptRole);
    remove->setObjectName(QStringLiteral("folder.delete.confirm"));
    QPushButton* cancel = alert.addButton(localised("Cancel", "Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("folder.delete.cancel"));
    alert.setDefaultButton(remove);
    alert.exec();
    // Escape and closing the box count as a refusal too, since only the button itself is compared.
    if (alert.clickedButton() != remove) return;
    std::vector<Item> kept;
    try {
        kept = Projects::remove(path, root, everything);
    } catch (const Projects::Unchanged& e) {
        sayAboutFolders(e.what());
        return;
    }
    // The folder on view, or one above it, no longer exists, so the view goes back to the top.
    if (folder.kind == RecordingFilter::Scope::Kind::project &&
        (folder.path == path || folder.path.rfind(path + "/", 0) == 0))
        folder = RecordingFilter::Scope::all();
    reload();
    if (!kept.empty()) {
        const std::string was = Projects::leaf(path), meetings = meetingsWithFolders(kept);
        sayAboutFolders(localised("“" + was + "” was deleted, but these meetings couldn't be changed and stay in their folder: " +
                                      meetings + ". Each meeting's log has the details.",
                                  "Папка «" + was + "» удалена, но эти встречи не удалось изменить, и они остались в своей папке: " +
                                      meetings + ". Подробности в логе каждой встречи."));
    }
}

namespace {
// A picker entry's ordinary data is the folder's path, so the kind of entry has a role of its own:
// 0 for no folder, 1 for a folder, 2 for making a new one.
constexpr int tagRole = Qt::UserRole + 1;
}

void RecordingsWindow::updateProjectPicker(const std::optional<Item>& item) {
    projectPicker->clear();
    projectPicker->addItem(localised("No folder", "Без папки"));
    projectPicker->setItemData(0, 0, tagRole);
    for (const auto& path : Projects::all(root, everything)) {
        QString title = toQString(path);
        title.replace(QLatin1Char('/'), QStringLiteral(" / "));
        projectPicker->addItem(title, toQString(path));
        projectPicker->setItemData(projectPicker->count() - 1, 1, tagRole);
    }
    projectPicker->insertSeparator(projectPicker->count());
    projectPicker->addItem(localised("New folder…", "Новая папка…"));
    projectPicker->setItemData(projectPicker->count() - 1, 2, tagRole);
    // A meeting not on the disk yet has no record to file it in.
    projectPicker->setEnabled(item.has_value() && !item->unwritten);
    // A folder that is not in the list leaves the picker on "No folder".
    int index = 0;
    if (item && item->project) {
        int found = projectPicker->findData(toQString(*item->project));
        if (found >= 0) index = found;
    }
    projectPicker->setCurrentIndex(index);
}

void RecordingsWindow::projectPicked(int index) {
    // Kept from before the prompt: making a folder redraws the window, and the meeting to file is
    // the one that was open when the user chose.
    auto item = selected();
    if (!item || index < 0) return;
    int tag = projectPicker->itemData(index, tagRole).toInt();
    if (tag == 1) {
        QVariant path = projectPicker->itemData(index);
        fileMeeting(*item, path.isValid() ? std::optional(path.toString().toStdString()) : std::nullopt);
    } else if (tag == 2) {
        // If no folder was made the picker would stand on "New folder…", so showDetail puts it
        // back on the meeting's own folder.
        if (auto path = askForNewFolder())
            fileMeeting(*item, *path);
        else
            showDetail();
    } else {
        fileMeeting(*item, std::nullopt);
    }
}

void RecordingsWindow::moveToProjectChosen(const std::optional<std::string>& path) {
    auto item = selected();
    if (!item) return;
    fileMeeting(*item, path);
}

void RecordingsWindow::fileMeeting(const Item& item, const std::optional<std::string>& path) {
    if (!item.ours) {
        say(MeetingRules::notOurs(), item);
        return;
    }
    if (item.unwritten) {
        say(MeetingRules::notWrittenYet(item), item);
        return;
    }
    // The list entry may be older than the disk, so the folder is judged again right before its
    // record is written.
    const auto meeting = OurMeeting::judge(item.dir);
    if (!meeting) {
        say(MeetingRules::notOurs(), item);
        return;
    }
    if (!SessionState::update(meeting->folder(), {{"project", path ? std::optional<nlohmann::json>(*path) : std::nullopt}}))
        say(localised("The meeting was not moved: its record couldn't be changed. The meeting's log has the details.",
                      "Встреча не перенесена: её запись не удалось изменить. Подробности в логе встречи."),
            item);
    // Also after a failure: the picker already shows the new choice, and the reload brings back
    // what the record says.
    reload();
}

// Returns whether the summary view may be redrawn: true when there was no edit or it is dealt
// with, false when the text could not be stored and is still open. Callers stop on false, since
// going on would overwrite the user's words.
bool RecordingsWindow::commitSummaryEdit() {
    if (!editingSummary) return true;
    Path edited = *editingSummary;
    QString typed = summaryText->toPlainText();
    std::string text = typed.toStdString();
    // Ended before the save, with the typed text already in hand. From here editingSummary is
    // empty, so a redraw on the way does not try to store the same edit again.
    endSummaryEdit();
    auto old = readText(edited, "summary.md");
    std::string trimmed = trimmedText(text);
    // A difference in outer white space alone is not stored, so opening and closing the editor
    // adds nothing to the history. An edit left empty is dropped as well, and the old summary
    // stays.
    if (old && trimmedText(*old) == trimmed) return true;
    if (trimmed.empty()) return true;
    try {
        SummaryHistory::replace(text, edited, chr::system_clock::now());
        return true;
    } catch (const std::exception&) {
    }
    // Never dropped: the editor opens again on the typed text, and the user is told.
    beginSummaryEdit(edited, typed);
    // Made from the folder alone, so the message has a name to show even if the meeting is no
    // longer in the library; an entry found there replaces it and brings the title.
    Item about;
    about.dir = edited;
    about.name = edited.filename().string();
    for (const Item& i : everything)
        if (i.dir == edited) about = i;
    say(localised("The summary couldn't be saved. Your edit is still open: try Save again, or copy it somewhere safe.",
                  "Саммари не удалось сохранить. Правка осталась открытой: попробуйте сохранить ещё раз или "
                  "скопируйте её в надёжное место."),
        about);
    return false;
}

void RecordingsWindow::sayAboutFolders(const std::string& text) {
    showAlert(localisedQString("Folders", "Папки"), text);
}

void RecordingsWindow::say(const std::string& text, const Item& item) { showAlert(itemTitle(item), text); }

void RecordingsWindow::showAlert(const QString& title, const std::string& text) {
    // When a handler is set it takes over the message and no box opens.
    if (alert) {
        alert(title, toQString(text));
        return;
    }
    QMessageBox box(panel);
    box.setObjectName(QStringLiteral("meeting.alert"));
    // The frame says whose alert it is; the meeting's title, of any length,
    // is the message.
    box.setText(title);
    box.setInformativeText(toQString(text));
    box.addButton(localised("OK", "Понятно"), QMessageBox::AcceptRole);
    // A sentence that names a place reads as lines, not as a column of
    // words: the box is as wide as a short paragraph, whatever its title.
    if (auto* sentence = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        sentence->setMinimumWidth(380);
    // exec runs its own event loop, so queued scan results are handled while the box is open and
    // may replace `items` and `everything`. Callers must not keep references into them across this
    // call.
    box.exec();
}

void RecordingsWindow::beginSummaryEdit(const Path& dir, const QString& markdown) {
    // From now on showDetail leaves this meeting's page as it is, and for another meeting it
    // stores the edit first.
    editingSummary = dir;
    summaryText->setReadOnly(false);
    summaryText->document()->clear();
    // The rendered summary's character format, a heading's for example, would otherwise carry over
    // to the text typed here, which is markdown source.
    summaryText->setCurrentCharFormat(QTextCharFormat());
    QFont mono = Fonts::system(12);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    summaryText->document()->setDefaultFont(mono);
    summaryText->setPlainText(markdown);
    summaryText->setFocus();
    // The same button opens the edit and stores it, so only its title changes; endSummaryEdit
    // turns it back.
    editSummaryButton->setTitle(localised("Save", "Сохранить"));
    cancelEditButton->show();
}

// Leaves the editor's text in the view. Whoever calls this has to render the summary again if the
// page stays open.
void RecordingsWindow::endSummaryEdit() {
    editingSummary.reset();
    summaryText->setReadOnly(true);
    // The editor's monospaced text goes with it.
    summaryText->document()->setDefaultFont(summaryText->font());
    editSummaryButton->setTitle(localised("Edit", "Править"));
    cancelEditButton->hide();
}

// ----- The name prompt ----------------------------------------------------------------------

std::optional<std::string> RecordingsWindow::askForName(const QString& title, const QString& current, const QString& confirm) {
    QDialog dialog(panel);
    dialog.setObjectName(QStringLiteral("name.prompt"));
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    auto* stack = new QVBoxLayout(&dialog);
    stack->setContentsMargins(20, 18, 20, 16);
    stack->setSpacing(12);
    auto* message = view_kit::label(title, 13, QFont::DemiBold, Brand::ink);
    stack->addWidget(message);
    auto* field = new VeskField;
    field->setObjectName(QStringLiteral("name.prompt.field"));
    field->setFixedSize(280, 28);
    field->setText(current);
    field->setPlaceholderText(localised("Name", "Название"));
    // The current name is selected, so typing replaces it, while a rename that changes little can
    // still edit it.
    field->selectAll();
    stack->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new VeskButton(localised("Cancel", "Отмена"), VeskButton::Kind::secondary, VeskButton::Size::regular);
    cancel->setObjectName(QStringLiteral("name.prompt.cancel"));
    auto* ok = new VeskButton(confirm, VeskButton::Kind::primary, VeskButton::Size::regular);
    ok->setObjectName(QStringLiteral("name.prompt.confirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    stack->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QAbstractButton::clicked, &dialog, &QDialog::accept);
    // Return in the field confirms just as the button does.
    connect(field, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    DialogTitle::fit(&dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text().toStdString();
}

}  // namespace scribwell
