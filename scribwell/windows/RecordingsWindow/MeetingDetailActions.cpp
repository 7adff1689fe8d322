/*
 * Fills in the recordings window's action callbacks and carries them out: finishing and repeating
 * transcriptions, the summary bar, speaker names, exports, delivery and the rows of the list.
 * Handlers for the open meeting start from the window's selection, ask the user through
 * replaceable dialog callbacks and report through window_.say. Slow work goes through runTask,
 * which runs it on another thread and hands a closing step back to the main thread, where the
 * window may be touched again. The window owns this object, whose destructor waits for running
 * tasks.
 */
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QDir>
#include <QLocale>
#include <QDateTime>
#include <QStackedWidget>
#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/desktop/DesktopOpener.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/OpenFolder.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Companion/TranscriptEdits.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/EngineRegistry/EngineAvailability.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/PostProcessing/MeetingDelivery.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/PostProcessing/SpeakerNames.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/DesktopOpening.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/MeetingChatView/MeetingChatView.h"
#include "scribwell/windows/MeetingDocuments/MeetingExport.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingsWindow/ChatPane.h"
#include "scribwell/windows/RecordingsWindow/MeetingTexts.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace fs = std::filesystem;

namespace scribwell {
using Kind = SessionInventory::Step::Kind;

namespace {
std::string titleOf(const SessionInventory::Item& item) { return item.title.value_or(item.name); }
std::string standardInstructions() { return Config::summary(Config::load()).summaryTemplate; }
// These two values sit in the template picker's data beside the template ids, and templatePicked
// tells a command from a template by them. No template may therefore have one of them as its id.
constexpr const char* actionNew = "action:new";
constexpr const char* actionEdit = "action:edit";
}  // namespace

// The new object has the window as its QObject parent, which deletes it; the caller only borrows
// the result.
MeetingDetailActions* MeetingDetailActions::install(RecordingsWindow& window) {
    return new MeetingDetailActions(window);
}

MeetingDetailActions::MeetingDetailActions(RecordingsWindow& window) : QObject(&window), window_(window) {
    // The handlers ask the user through these callbacks and never call a default dialog directly,
    // so another source of answers can be put in a dialog's place.
    confirm = [this](const QString& m, const QString& i, const QString& c) { return defaultConfirm(m, i, c); };
    askForTemplate = [this](const std::string& t, const std::string& x, bool d) { return defaultTemplateDialog(t, x, d); };
    askForReplacement = [this] { return defaultReplacementDialog(); };
    askForDelivery = [this](const DeliveryStart& start) { return defaultDeliveryDialog(start); };
    askWhereToSave = [this](const std::string& name) { return defaultSaveDialog(name); };
    askForSpeakerName = [this](const std::string& c, const std::string& p) { return defaultSpeakerDialog(c, p); };

    MeetingActions& a = window.actions;
    a.finish = [this] { finishClicked(); };
    // No engine is named here; retranscribeWith below goes the same way with one.
    a.retranscribe = [this] { retranscribeWithEngine(std::nullopt); };
    a.retranscribeWith = [this](const std::string& engine) { retranscribeWithEngine(engine); };
    a.openTranscript = [this] { openTranscriptClicked(); };
    a.openFolder = [this] { openFolderClicked(); };
    a.deleteRecording = [this] { deleteClicked(); };
    a.replaceWord = [this] { replaceWordClicked(); };
    a.rebuild = [this] { rebuildClicked(); };
    a.restore = [this] { restoreClicked(); };
    a.editSummary = [this] { editSummaryClicked(); };
    a.cancelEdit = [this] { cancelEditClicked(); };
    a.share = [this] {
        QMenu* menu = shareMenu();
        // The menu opens 4 pixels below the button's lower left corner. popup() returns at once,
        // so the menu has to outlive this call; it deletes itself when closed.
        menu->popup(window_.shareButton->mapToGlobal(QPoint(0, window_.shareButton->height() + 4)));
    };
    a.templatePicked = [this](int index) { templatePicked(index); };
    a.historyPicked = [this](int index) { historyPicked(index); };
    a.updateSummaryBar = [this](const std::optional<Item>& item) { updateSummaryBar(item); };
    a.updateButtons = [this] { updateButtons(); };
    // The chip itself doesn't matter: a click on one switches to the Speakers tab. The tab is
    // found by its tabIdentifier property, so neither its position nor its translated title plays
    // a part.
    a.speakerChipClicked = [this](QAbstractButton*) {
        for (int i = 0; i < window_.detailTabs->count(); ++i)
            if (window_.detailTabs->widget(i)->property("tabIdentifier").toString() == QLatin1String("speakers"))
                window_.pageSwitched(i);
    };
    a.speakerRow = [this](const SessionInventory::Sample& sample, const Path& dir) { return speakerRow(sample, dir); };
    a.conversation = [this](QTextDocument& document, const Transcript& transcript,
                            const std::optional<SpeakerNameRecord>& names, bool canSeek) {
        // The colours are taken from the target view at each call, not kept from the time the
        // handlers were installed.
        MeetingTexts::conversation(document, transcript, names, canSeek, MeetingTexts::Colours::of(window_.transcriptText));
    };
    a.notesPage = [this](QTextDocument& document, const std::string& notes, const std::vector<int64_t>& marks,
                         const std::optional<Transcript>& transcript, const std::optional<SpeakerNameRecord>& names,
                         bool canSeek, const std::vector<MeetingNotes::KeptBeside>& kept) {
        MeetingTexts::notesPage(document, notes, marks, transcript, names, canSeek,
                                MeetingTexts::Colours::of(window_.notesText), kept);
    };
    a.linkClicked = [this](const QUrl& link) { linkClicked(link); };
    a.listRow = [this](const Item& item, int row) { return listRow(item, row); };
    a.menuWillOpen = [this](QMenu& menu, int row) { menuWillOpen(menu, row); };
    installChatSources();
    // The window may have filled its list and detail while the handlers were still unset. Both are
    // filled again now that rows and buttons have handlers to use, so these two calls must stay
    // last.
    window.refillTable();
    window.showDetail();
}

void MeetingDetailActions::installChatSources() {
    // The closures below are stored in panes of the window, not in this object, so they hold a
    // QPointer, which turns null when this object is deleted.
    QPointer<MeetingDetailActions> self(this);
    // The open meeting's chat draws on that meeting alone.
    window_.recordingChat->sourcesForQuestion = [self](const std::string&,
                                                       std::function<void(std::vector<MeetingChat::Source>)> reply) {
        std::optional<Item> item = self ? self->window_.selected() : std::nullopt;
        // Without an open meeting the reply is an empty list rather than no reply at all.
        if (!item) return reply({});
        reply({MeetingChat::source(item->dir, item->title, item->started)});
    };
    // The ask page reads the meetings in scope off the main thread.
    window_.askPage->sourcesForQuestion = [self](const std::string& question,
                                                 std::function<void(std::vector<MeetingChat::Source>)> reply) {
        if (!self) return reply({});
        QVariant data = self->window_.askScope->currentData();
        std::optional<std::string> scope;
        // Only an entry that carries a string narrows the scope; with other data inScope is given
        // no scope.
        if (data.typeId() == QMetaType::QString) scope = data.toString().toStdString();
        // The meetings are chosen here, on the main thread, and copied into the task, so the
        // worker doesn't read the window's list while the window may be changing it.
        auto meetings = MeetingRules::inScope(self->window_.everything, scope);
        self->spawn([self, question, meetings, reply] {
            auto sources = MeetingRules::askSources(question, meetings, std::chrono::system_clock::now());
            // The reply travels through the main thread's event queue, as the owner of the pane
            // promises to answer there. If this object is gone by the time the event runs, the
            // sources are dropped.
            QMetaObject::invokeMethod(
                qApp,
                [self, sources, reply] {
                    if (self) reply(sources);
                },
                Qt::QueuedConnection);
        });
    };
}

MeetingDetailActions::~MeetingDetailActions() {
    // Joining waits for the tasks; what they hand back is dropped with this object.
    tasks_.clear();
}

// Counts the tasks of runTask, from their start until the main thread takes them back. The ask
// page's reading goes through spawn alone and isn't counted.
bool MeetingDetailActions::idle() const { return running_ == 0; }

// Runs work on another thread. What work returns is the closing step, which runs afterwards on the
// main thread. The step is skipped when this object is gone, so closing steps may use self without
// a check of their own. The work itself must stay away from the window and its widgets.
void MeetingDetailActions::runTask(std::function<std::function<void()>()> work) {
    ++running_;
    QPointer<MeetingDetailActions> self(this);
    spawn([self, work = std::move(work)] {
        std::function<void()> done;
        // Nothing thrown by work leaves the thread; done is then empty, and the counter still goes
        // down on the main thread.
        try {
            done = work();
        } catch (...) {
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, done] {
                if (!self) return;
                // The task counts as over before its closing step runs, so a step that asks idle()
                // doesn't find its own task still counted.
                --self->running_;
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

void MeetingDetailActions::spawn(std::function<void()> body) {
    // Ended tasks are dropped whenever a new one starts, which keeps the list from growing. A task
    // raises its flag as its last act and only flagged tasks are erased, so this doesn't wait for
    // work still in progress.
    std::erase_if(tasks_, [](const Task& task) { return task.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({platform::spawn([body = std::move(body), finished] {
                          body();
                          finished->store(true);
                      }),
                      finished});
}

// ----- Finish processing ----------------------------------------------------------------------

void MeetingDetailActions::finishClicked() {
    auto item = window_.selected();
    if (!item) return;
    // Done before anything is decided, and for the meeting's own folder even when a version in
    // another folder is shown.
    PostProcessor::forgetGivingUp(item->dir);
    auto version = window_.selectedVersion();
    QPointer<MeetingDetailActions> self(this);
    // A shown version with a folder of its own is finished in that folder. It skips the decision
    // below, which is made about the meeting as a whole. An entry that is only a request for a
    // version doesn't take this path.
    if (version && !version->isRequest && version->dir != item->dir) {
        Path dir = version->dir;
        window_.working = true;
        updateButtons();
        runTask([self, dir]() -> std::function<void()> {
            PostProcessor::finish(dir, PostProcessor::Policy::configured());
            return [self] {
                self->window_.working = false;
                self->window_.reload();
            };
        });
        return;
    }
    // There are four outcomes. A refusal and "nothing to do" are only said to the user, a resume
    // hands the folder to onRetranscribe, and finish alone goes on to the worker below.
    auto decision = MeetingRules::decision(*item, PostProcessor::Policy::configured(),
                                           Config::flag(Config::Key::transcriptionEnabled, Config::load()));
    using D = MeetingRules::Decision::Kind;
    switch (decision.kind) {
    case D::refuse: window_.say(decision.text, *item); return;
    case D::resume:
        if (window_.onRetranscribe) window_.onRetranscribe(item->dir);
        window_.reload();
        return;
    case D::nothingToDo: window_.say(MeetingRules::allDone(), *item); return;
    case D::finish: break;
    }
    // Set before updateButtons, which reads it to choose the enabled buttons and the busy text.
    // The closing step clears it before it reloads the window.
    window_.working = true;
    updateButtons();
    // A copy, because another meeting may be selected while the task runs; the outcome is still
    // reported about the one it was started for.
    Item about = *item;
    runTask([self, about]() -> std::function<void()> {
        auto work = PostProcessor::finish(about.dir, PostProcessor::Policy::configured());
        return [self, about, work] {
            self->window_.working = false;
            self->window_.reload();
            // An empty result means that no step was carried out. Without this line the user would
            // see the buttons come back and nothing changed.
            if (work.empty()) self->window_.say(MeetingRules::nothingDoneLine(about.dir), about);
        };
    });
}

// ----- Transcribe again -------------------------------------------------------------------------

void MeetingDetailActions::retranscribeWithEngine(const std::optional<std::string>& engine) {
    confirmRetranscription(engine);
}

void MeetingDetailActions::inlineRetranscribeClicked(int row) {
    // The row number was fixed when the row was made, and the list may be shorter by now, so a
    // number out of range is ignored. The row is then selected first, because
    // confirmRetranscription acts on the selection and not on a row.
    if (row < 0 || row >= static_cast<int>(window_.items.size())) return;
    window_.table->selectRow(row);
    window_.showDetail();
    confirmRetranscription(std::nullopt);
}

void MeetingDetailActions::confirmRetranscription(const std::optional<std::string>& engine) {
    // The button, the engine menu and the button inside a row all end up here. Without a selected
    // meeting that has audio nothing is asked.
    auto item = window_.selected();
    if (!item || !item->hasAudio) return;
    std::string title = titleOf(*item);
    // Only a transcript that exists can stay on as an earlier version (also
    // beside a request for a new one that failed).
    const std::string informative =
        item->engine.has_value()
            ? localised("A new transcript is made from the audio. The current transcript, its speaker names and "
                        "summary remain available as a separate version.",
                        "Новая расшифровка делается по звуку. Нынешняя расшифровка, имена участников и саммари "
                        "останутся доступны отдельной версией.")
            : localised("A transcript is made from the audio.", "Расшифровка делается по звуку.");
    if (!confirm(localisedQString("Transcribe " + title + " again?", "Расшифровать «" + title + "» заново?"), toQString(informative),
                 localisedQString("Transcribe again", "Расшифровать заново")))
        return;
    // The folder is marked before onRetranscribe hears of it. A refusal stops here with its
    // reason, so a refused meeting is neither handed on nor reloaded.
    if (auto refused = MeetingRules::markForRetranscription(item->dir, engine)) {
        window_.say(*refused, *item);
        return;
    }
    if (window_.onRetranscribe) window_.onRetranscribe(item->dir);
    window_.reload();
}

// ----- Open, reveal, delete --------------------------------------------------------------------

void MeetingDetailActions::openTranscriptClicked() {
    auto item = window_.selected();
    auto dir = window_.artifactDirectory();
    auto version = window_.selectedVersion();
    // Three things are needed: a meeting, a folder to read from, and a shown version that is more
    // than a request.
    if (!item || !dir || (version && version->isRequest)) return;
    auto file = MeetingRules::readableTranscript(*dir);
    if (!file) return;
    platform::DesktopOpener::openPath(*file, DesktopOpening::telling(file->string(), DesktopOpening::What::file,
                                                                     sayingAbout(*item)));
}

void MeetingDetailActions::openFolderClicked() {
    if (auto item = window_.selected())
        platform::DesktopOpener::showFolder(
            item->dir, DesktopOpening::telling(item->dir.string(), DesktopOpening::What::folder, sayingAbout(*item)));
}

std::function<void(const std::string&)> MeetingDetailActions::sayingAbout(const Item& item) {
    // A failure the desktop reports later, once this window may be gone.
    QPointer<MeetingDetailActions> self(this);
    // The closure holds its own copy of the item, so the message keeps its subject even when
    // another meeting has been selected meanwhile.
    return [self, item](const std::string& text) {
        if (self) self->window_.say(text, item);
    };
}

void MeetingDetailActions::deleteClicked() {
    auto item = window_.selected();
    if (!item) return;
    // Checked before the question, so the user isn't asked to confirm something that would be
    // refused anyway, and once more after the answer.
    if (auto refused = MeetingRules::deleteRefusal(item->dir)) {
        window_.say(*refused, *item);
        return;
    }
    std::string title = titleOf(*item);
    if (!confirm(localisedQString("Move " + title + " to the Trash?", "Переместить «" + title + "» в корзину?"),
                 localisedQString("The recording, its transcript and its summary go together.",
                             "Запись, её расшифровка и саммари уйдут вместе."),
                 localisedQString("Move to Trash", "В корзину")))
        return;
    // A run may have claimed the folder while the question was open.
    if (auto refused = MeetingRules::deleteRefusal(item->dir)) {
        window_.say(*refused, *item);
        return;
    }
    // The reload follows a failed move as well as a successful one, so the list is read again in
    // either case.
    if (auto failed = MeetingRules::moveToTrash(item->dir, window_.root)) window_.say(*failed, *item);
    window_.reload();
}

// ----- Buttons --------------------------------------------------------------------------------------

void MeetingDetailActions::updateButtons() {
    auto& w = window_;
    // One call decides all the enabled states from the selection, the shown version, its folder
    // and the working flag. This method only applies the result, so a new rule for a button
    // belongs in MeetingRules.
    auto b = MeetingRules::buttons(w.selected(), w.selectedVersion(), w.artifactDirectory(), w.working);
    // This helper overwrites the tool tip each time. The reasons for greyed-out buttons are
    // therefore set after the last call to it; set earlier, they would be lost.
    auto set = [](VeskButton* button, bool enabled) {
        button->setEnabled(enabled);
        // A button that shows its picture alone has its title as its tip.
        button->setToolTip(button->isImageOnly() ? button->title() : QString());
    };
    set(w.finishButton, b.finish);
    set(w.retranscribeButton, b.retranscribe);
    set(w.openTranscriptButton, b.openTranscript);
    set(w.openFolderButton, b.openFolder);
    set(w.deleteButton, b.deleteRecording);
    set(w.rebuildButton, b.rebuild);
    set(w.replaceWordButton, b.replaceWord);
    set(w.shareButton, b.share);
    set(w.editSummaryButton, b.share);
    // A greyed-out Re-transcribe says why, beside the buttons and on the button.
    if (!b.retranscribeWhyNot.empty()) w.retranscribeButton->setToolTip(toQString(b.retranscribeWhyNot));
    // So does a greyed-out Rebuild, on the button.
    if (!b.rebuildWhyNot.empty()) w.rebuildButton->setToolTip(toQString(b.rebuildWhyNot));
    // A running task comes first; otherwise the label carries the reason why Re-transcribe is
    // greyed out. With neither, the text is empty and the label is hidden.
    const QString busy = w.working ? QString(localised("working…", "работаю…")) : toQString(b.retranscribeWhyNot);
    w.busyLabel->setVisible(!busy.isEmpty());
    w.busyLabel->setText(busy);
}

// ----- The summary bar ----------------------------------------------------------------------------

void MeetingDetailActions::updateSummaryBar(const std::optional<Item>& item) {
    auto& w = window_;
    // The user's pick is read before the picker is cleared, so that a refill for the same meeting
    // can put it back. Data that isn't a string counts as no pick.
    QVariant remembered = w.templatePicker->currentData();
    std::optional<std::string> kept;
    if (remembered.typeId() == QMetaType::QString) kept = remembered.toString().toStdString();
    w.templatePicker->clear();
    w.historyPicker->clear();
    w.restoreButton->hide();
    if (!item) {
        w.historyPicker->hide();
        w.templatePicker->hide();
        return;
    }
    w.templatePicker->show();
    std::string standard = standardInstructions();
    auto inEffect = SummaryTemplates::templateFor(item->dir, standard);
    auto all = SummaryTemplates::all(standard);
    for (const auto& t : all) {
        w.templatePicker->addItem(toQString(t.title), toQString(t.id));
    }
    int lastBuiltIn = -1;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].id.rfind("own:", 0) != 0) lastBuiltIn = static_cast<int>(i);
    // The separator goes right after the last built-in template. With two built-in ones at 0 and 1
    // and an "own:" one at 2, lastBuiltIn is 1, the separator takes index 2 and the own template
    // moves to 3.
    w.templatePicker->insertSeparator(lastBuiltIn + 1);
    // A pick lasts only while the same meeting is shown. For another folder it is forgotten, and
    // the template in effect there is selected instead.
    if (w.templateListSession != item->dir) kept.reset();
    w.templateListSession = item->dir;
    int select = -1;
    // This search runs before the commands are added, so a remembered "action:new" matches nothing
    // and the picker falls back to a real template. The separator carries no data and is skipped.
    for (int i = 0; i < w.templatePicker->count(); ++i) {
        QVariant data = w.templatePicker->itemData(i);
        if (!data.isValid()) continue;
        if (kept && data.toString().toStdString() == *kept) select = i;
    }
    // Without a remembered pick the template in effect for this folder is selected.
    if (select < 0) select = w.templatePicker->findData(toQString(inEffect.id));
    w.templatePicker->addItem(localised("New template…", "Новый шаблон…"), QString::fromLatin1(actionNew));
    // Only the user's own templates, whose ids start with "own:", can be changed. The command is
    // about the template in effect for the meeting, not the one picked at the moment, and
    // templatePicked looks up the same one when it is chosen.
    if (inEffect.id.rfind("own:", 0) == 0)
        w.templatePicker->addItem(localisedQString("Change \u201C" + inEffect.title + "\u201D…", "Изменить «" + inEffect.title + "»…"),
                                  QString::fromLatin1(actionEdit));
    w.templatePicker->setCurrentIndex(select);

    auto history = SummaryHistory::versions(item->dir);
    if (history.empty()) {
        w.historyPicker->hide();
        return;
    }
    // This entry carries no data. That is how historyPicked and restoreClicked tell the current
    // summary from an earlier version, whose data is the path of its file.
    w.historyPicker->addItem(localised("Current version", "Текущая версия"));
    for (const auto& version : history) {
        QDateTime when = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(version.date.time_since_epoch()).count());
        w.historyPicker->addItem(QLocale().toString(when, QLocale::ShortFormat), toQString(version.file.string()));
    }
    w.historyPicker->setCurrentIndex(0);
    w.historyPicker->show();
}

// Looks the picker's id up in a newly made list, so a template that has been deleted meanwhile
// gives nothing. The same goes for the two commands, whose values match no template, and for an
// entry without data.
std::optional<SummaryTemplates::Template> MeetingDetailActions::pickedTemplate() const {
    QVariant data = window_.templatePicker->currentData();
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    std::string id = data.toString().toStdString();
    for (auto& t : SummaryTemplates::all(standardInstructions()))
        if (t.id == id) return t;
    return std::nullopt;
}

void MeetingDetailActions::templatePicked(int index) {
    auto item = window_.selected();
    if (!item || index < 0) return;
    std::string picked = window_.templatePicker->itemData(index).toString().toStdString();
    // The meeting's own choice of template, kept in its record.
    const auto keepChoice = [&](const std::optional<nlohmann::json>& id) {
        // Only a folder that OurMeeting::judge accepts has its record changed. For another one the
        // user is told so, and the choice isn't kept.
        if (const auto meeting = OurMeeting::judge(item->dir))
            SessionState::update(meeting->folder(), {{"summary_template", id}});
        else
            window_.say(MeetingRules::notOurs(), *item);
    };
    if (picked == actionNew) {
        // The dialog starts with an empty name and with the template text that Config::summary
        // gives without a loaded configuration, not with the text of the template in effect.
        if (auto answer = askForTemplate("", Config::summary(std::nullopt).summaryTemplate, false);
            answer && answer->saved) {
            if (auto id = SummaryTemplates::saveOwn(answer->saved->first, answer->saved->second))
                keepChoice(nlohmann::json(*id));
        }
    } else if (picked == actionEdit) {
        // The dialog has three ways out. Deleting also clears the meeting's own choice, saving
        // passes the old id along and records the id that comes back, and cancelling changes
        // nothing.
        auto current = SummaryTemplates::templateFor(item->dir, standardInstructions());
        if (auto answer = askForTemplate(current.title, current.instructions, true)) {
            if (answer->remove) {
                SummaryTemplates::deleteOwn(current.id);
                keepChoice(std::nullopt);
            } else if (answer->saved) {
                if (auto id = SummaryTemplates::saveOwn(answer->saved->first, answer->saved->second, current.id))
                    keepChoice(nlohmann::json(*id));
            }
        }
    } else {
        return;  // a template: kept as the pick, used by Rebuild
    }
    // After a command the picker still stands on the command's entry. The refill puts it back on a
    // template, also when the dialog was cancelled, and shows a new or renamed one.
    updateSummaryBar(item);
}

void MeetingDetailActions::historyPicked(int index) {
    auto item = window_.selected();
    if (!item) return;
    // An open edit is committed before another text takes its place. When that fails, the method
    // stops and leaves the edited text where it is.
    if (!window_.commitSummaryEdit()) return;
    QVariant data = window_.historyPicker->itemData(index);
    bool archived = data.typeId() == QMetaType::QString && !data.toString().isEmpty();
    window_.restoreButton->setVisible(archived);
    // An earlier version lies in the meeting's own folder, and is read from beneath it.
    Path file = archived ? Path(data.toString().toStdString()).lexically_relative(item->dir) : Path("summary.md");
    window_.renderMarkdown(window_.summaryText, platform::readFileBeneath(item->dir, file.string()).value_or(""));
}

void MeetingDetailActions::rebuildClicked() {
    auto item = window_.selected();
    auto chosen = pickedTemplate();
    if (!item || !chosen) return;
    // An open edit is committed before the worker starts, so that it isn't still open over a
    // summary that is being replaced. If the commit fails, no rebuild starts.
    if (!window_.commitSummaryEdit()) return;
    window_.working = true;
    updateButtons();
    QPointer<MeetingDetailActions> self(this);
    // Copied for the same reason as in finishClicked: a refusal is reported about this meeting,
    // whatever is selected when it arrives.
    Item about = *item;
    runTask([self, about, chosen]() -> std::function<void()> {
        auto refused = PostProcessor::rebuildSummary(about.dir, *chosen);
        return [self, about, refused] {
            self->window_.working = false;
            self->window_.reload();
            if (refused) self->window_.say(*refused, about);
        };
    });
}

void MeetingDetailActions::restoreClicked() {
    auto item = window_.selected();
    if (!item) return;
    QVariant data = window_.historyPicker->currentData();
    // Only an earlier version can be restored. The entry of the current summary carries no string,
    // so it ends here.
    if (data.typeId() != QMetaType::QString || data.toString().isEmpty()) return;
    auto text = platform::readFileBeneath(item->dir, Path(data.toString().toStdString()).lexically_relative(item->dir).string());
    if (!text) return;
    try {
        // The earlier text is already read in full at this point, so whatever replace does to the
        // files in the folder can't cut it short.
        SummaryHistory::replace(*text, item->dir, std::chrono::system_clock::now());
    } catch (const std::exception&) {
        window_.say(localised("The summary couldn't be saved.", "Не удалось сохранить саммари."), *item);
    }
    window_.showDetail();
}

void MeetingDetailActions::editSummaryClicked() {
    auto item = window_.selected();
    if (!item) return;
    auto& w = window_;
    // The same button starts and ends an edit. A click during an edit commits it, and the detail
    // is drawn again only if that worked, so a failed commit leaves the text open for another try.
    if (w.editingSummary) {
        if (w.commitSummaryEdit()) w.showDetail();
        return;
    }
    // An edit starts from summary.md even when an earlier version was being shown. The picker goes
    // back to its first entry and Restore is hidden, so that the bar matches the text in the
    // editor.
    if (w.historyPicker->count() > 0) w.historyPicker->setCurrentIndex(0);
    w.restoreButton->hide();
    w.beginSummaryEdit(item->dir, toQString(platform::readFileBeneath(item->dir, "summary.md").value_or("")));
}

void MeetingDetailActions::cancelEditClicked() {
    // No commit is made here. showDetail then fills the detail anew, so the typed text is gone.
    window_.endSummaryEdit();
    window_.showDetail();
}

// ----- Speakers ------------------------------------------------------------------------------------------

QWidget* MeetingDetailActions::speakerRow(const SessionInventory::Sample& sample, const Path& dir) {
    // The row is returned without a parent. Whoever asked for it has to place it in a layout or
    // delete it.
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* label = view_kit::label(toQString(SpeakerNames::described(sample.label)), 12, QFont::Medium, Brand::ink);
    label->setFixedWidth(80);
    line->addWidget(label);
    auto* field = new VeskField;
    field->setFixedWidth(160);
    field->setText(toQString(sample.name.value_or("")));
    field->setPlaceholderText(localised("name", "имя"));
    // The object name doubles as storage: the folder and the voice's label, joined by a line
    // break. The Return handler below splits it again, so code that changes this name also changes
    // what is renamed.
    field->setObjectName(toQString(dir.string() + "\n" + sample.label));
    // A folder of the user's own is shown, never changed: no name is offered for it.
    if (const auto shown = window_.selected(); shown && shown->dir == dir && !shown->ours) {
        field->setReadOnly(true);
        field->setToolTip(toQString(MeetingRules::notOurs()));
    }
    line->addWidget(field);
    std::string count = localised(std::to_string(sample.turns) + " turns", "реплик: " + std::to_string(sample.turns));
    if (sample.source) count = SpeakerNames::described(*sample.source) + " \u00B7 " + count;
    line->addWidget(view_kit::label(toQString(count), 10, QFont::Normal, Brand::faint));
    line->addStretch(1);
    column->addLayout(line);
    std::vector<std::string> lines;
    if (!sample.first.empty()) lines.push_back(localised("first: ", "первая: ") + sample.first);
    // The longest sample is left out when it is also the first, so the same words don't appear
    // twice.
    if (!sample.longest.empty() && sample.longest != sample.first)
        lines.push_back(localised("longest: ", "самая длинная: ") + sample.longest);
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
    auto* samples = view_kit::label(toQString(joined), 11, QFont::Normal, Brand::sub);
    samples->setWordWrap(true);
    samples->setObjectName(QStringLiteral("meeting-words"));
    // Room for four lines of samples: with a line spacing of 14 pixels this gives 14 * 4 + 2 = 58.
    samples->setMaximumHeight(QFontMetrics(samples->font()).lineSpacing() * 4 + 2);
    column->addWidget(samples);
    QPointer<MeetingDetailActions> self(this);
    // The row saves a name on Return only. The folder and label come from the field's object name
    // and not from the selection. Anything but two parts, as from a folder path that itself holds
    // a line break, is ignored.
    connect(field, &QLineEdit::returnPressed, this, [self, field] {
        QStringList parts = field->objectName().split(QLatin1Char('\n'));
        if (!self || parts.size() != 2) return;
        self->nameEdited(parts[0].toStdString(), parts[1].toStdString(), field->text().toStdString());
    });
    return row;
}

void MeetingDetailActions::nameEdited(const Path& dir, const std::string& label, const std::string& name) {
    const auto refused = PostProcessor::rename(label, name, dir);
    // The window is reloaded after a refusal too, so this can replace the row, and the field in
    // it, that the name was typed into. Nothing of that row may be used after this line.
    window_.reload();
    if (!refused) return;
    // The selection is read after the reload. A refusal is shown only if the meeting it concerns
    // is still the open one.
    if (const auto item = window_.selected(); item && item->dir == dir) window_.say(*refused, *item);
}

void MeetingDetailActions::askForName(const std::string& label) {
    auto item = window_.selected();
    if (!item) return;
    // The refusal comes before the dialog, so nobody types a name that couldn't be saved.
    if (!item->ours) {
        window_.say(MeetingRules::notOurs(), *item);
        return;
    }
    Path dir = item->dir;
    std::string current;
    // The dialog starts with the recorded name. When the record, the entry for this label or the
    // name in it is absent, it starts empty, with the described label as placeholder.
    if (auto names = SpeakerNameRecord::read(dir)) {
        auto entry = names->speakers.find(label);
        if (entry != names->speakers.end()) current = entry->second.name.value_or("");
    }
    auto typed = askForSpeakerName(current, SpeakerNames::described(label));
    // No value means that the dialog was cancelled, and nothing changes. An empty text is an
    // answer and goes on to rename.
    if (!typed) return;
    const auto refused = PostProcessor::rename(label, *typed, dir);
    window_.reload();
    if (refused) window_.say(*refused, *item);
}

void MeetingDetailActions::linkClicked(const QUrl& link) {
    // Speaker and seek links are acted on inside the window. Whatever read() doesn't recognise
    // goes on to the checks below.
    auto read = MeetingTexts::read(link);
    switch (read.kind) {
    case MeetingTexts::Link::Kind::speaker: askForName(read.label); return;
    case MeetingTexts::Link::Kind::seek:
        // With no recording loaded in the player a seek link does nothing.
        if (window_.player->hasPlayer()) window_.player->seek(read.milliseconds);
        return;
    case MeetingTexts::Link::Kind::other: break;
    }
    // Text a model wrote may carry any link: only web and mail addresses open.
    QString text = link.toString(QUrl::FullyEncoded);
    // A link that has the seek prefix but wasn't recognised as a seek link stops here, so it isn't
    // passed to the desktop.
    if (text.startsWith(QLatin1String(MeetingTexts::seekPrefix))) return;
    // The opener is a callback that may be empty, so it is tested before it is called. Links that
    // mayOpenExternally turns down are dropped without a message.
    if (MeetingChatView::mayOpenExternally(text) && MeetingChatView::externalOpener())
        MeetingChatView::externalOpener()(text);
}

// ----- The recording list ------------------------------------------------------------------------------

RowTable::Row MeetingDetailActions::listRow(const Item& item, int row) {
    auto& w = window_;
    // The project is part of the status line only while the scope covers all recordings.
    bool showingProject = w.filter.scope.kind == RecordingFilter::Scope::Kind::all;
    std::string status = RecordingLines::statusLine(item, showingProject);
    auto heading = RecordingLines::dayHeading(row, w.items);
    bool transcribingThis = RecordingLines::transcribing && *RecordingLines::transcribing == item.name;
    auto inline_ = MeetingRules::inlineRetranscribeTitle(item);
    RowTable::Row r;
    r.heading = heading ? 26 : 0;
    // The heading's 26 is taken off again because the table gets it separately, so the base is 46
    // with or without one. A row with heading, status and inline button gets 72 + 16 + 22 - 26 =
    // 84, beside the 26 in r.heading.
    r.height = (heading ? 72 : 46) + (status.empty() ? 0 : 16) + (transcribingThis ? 10 : 0) + (inline_ ? 22 : 0) -
               r.heading;
    QPointer<MeetingDetailActions> self(this);
    bool trouble = RecordingLines::isTrouble(item);
    // The widget is built when the table calls this, not now, so the values are captured as
    // copies. They describe the row as it was when listRow ran; a later change needs a new row.
    r.view = [self, item, heading, status, transcribingThis, inline_, row, trouble] {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(12, 6, 8, 6);
        stack->setSpacing(2);
        if (heading) {
            auto* h = view_kit::label(toQString(*heading), 11, QFont::DemiBold, Brand::sub);
            h->setObjectName(QStringLiteral("recordings.list.heading"));
            stack->addWidget(h);
            stack->addSpacing(6);
        }
        auto* title = view_kit::cutLabel(toQString(titleOf(item)), 13, QFont::Medium, Brand::ink);
        title->setObjectName(QStringLiteral("meeting-words"));
        stack->addWidget(title);
        stack->addWidget(view_kit::label(toQString(RecordingLines::timeLine(item)), 11, QFont::Normal, Brand::sub));
        if (!status.empty()) {
            // While this recording is being transcribed, the progress line takes the place of the
            // status text. The label is still made below, but hidden.
            if (transcribingThis) {
                // The bar keeps its width; the text under it has the row's.
                auto* line = new ProcessingLine(item.name, ProcessingLine::Style::row, ProcessingReport::shared());
                line->setBarWidth(170);
                stack->addWidget(line);
            }
            auto* label = view_kit::cutLabel(toQString(status), 11, QFont::Normal, trouble ? Brand::warning : Brand::faint);
            // In a narrow row the folder gives way to what became of the meeting.
            const std::string alone = RecordingLines::statusLine(item, false);
            // The shorter form is offered only when there is one and it differs from the full
            // text.
            if (!alone.empty() && alone != status) label->setForms({toQString(status), toQString(alone)});
            label->setObjectName(QStringLiteral("recordings.list.status"));
            label->setVisible(!transcribingThis);
            stack->addWidget(label);
            if (inline_) {
                auto* button = new VeskButton(toQString(*inline_), VeskButton::Kind::secondary, VeskButton::Size::small);
                button->setObjectName(QStringLiteral("recordings.list.retranscribe"));
                button->setFont(Fonts::system(12, QFont::Medium));
                button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                // The handler keeps only the row number, which can be out of date when the click
                // comes. inlineRetranscribeClicked checks it against the list.
                QObject::connect(button, &QAbstractButton::clicked, button, [self, row] {
                    if (self) self->inlineRetranscribeClicked(row);
                });
                stack->addWidget(button, 0, Qt::AlignLeft);
            }
        }
        stack->addStretch(1);
        return content;
    };
    return r;
}

void MeetingDetailActions::menuWillOpen(QMenu& menu, int row) {
    (void)row;
    // Works on the selected meeting, not on the row number, so the clicked row has to be selected
    // before the menu opens.
    auto item = window_.selected();
    bool possible = item && item->hasAudio && !window_.working;
    // An engine that can't run here is shown with its reason and can't be taken.
    menu.setToolTipsVisible(true);
    // An entry whose data is a string stands for one engine, and the string is the engine's key.
    // The other entries are left as they are.
    for (QAction* action : menu.actions())
        if (action->data().typeId() == QMetaType::QString) {
            const std::string engine = action->data().toString().toStdString();
            const auto availability = EngineAvailability::of(engine);
            // The key itself serves as the name when the list of engines has no title for it.
            std::string name = engine;
            for (const auto& [key, title] : RecordingsWindow::retranscriptionEngines())
                if (key == engine) name = title;
            QString title = toQString(localised("Re-transcribe with ", "Расшифровать через ") + name);
            if (!availability.runs()) title += QStringLiteral(" (") + toQString(availability.shortly) + QStringLiteral(")");
            action->setText(title);
            action->setEnabled(possible && availability.runs());
            action->setToolTip(availability.whyNot ? toQString(*availability.whyNot) : QString());
        }
    QList<QAction*> all = menu.actions();
    // The project submenu is expected as the very last entry. A menu that ends with something else
    // has no projects to refresh, so an entry added after the submenu would switch this part off.
    if (all.isEmpty() || !all.last()->menu()) return;
    // A meeting not on the disk yet has no record to file it in.
    all.last()->setEnabled(!(item && item->unwritten));
    for (QAction* entry : all.last()->menu()->actions()) {
        QVariant data = entry->data();
        entry->setCheckable(data.isValid());
        // An entry with data stands for a project, and the tick goes to the one the meeting is
        // filed in. Entries without data can't be ticked, and with no meeting or no project
        // nothing is.
        entry->setChecked(data.isValid() && item && item->project && *item->project == data.toString().toStdString());
        QString title = entry->text();
        if (data.isValid()) entry->setText(title.replace(QLatin1Char('/'), QStringLiteral(" / ")));
    }
}

// ----- Export and share --------------------------------------------------------------------------------

QMenu* MeetingDetailActions::shareMenu() {
    // The menu is made anew for each opening and deleted on closing. "Send again" therefore
    // depends on whether a delivery channel is set up at that moment.
    auto* menu = new QMenu(window_.panel);
    menu->setObjectName(QStringLiteral("summary.share.menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MeetingDetailActions> self(this);
    auto add = [&](const char* en, const char* ru, std::function<void()> act) {
        QAction* a = menu->addAction(localised(en, ru));
        connect(a, &QAction::triggered, this, [self, act] {
            if (self) act();
        });
        return a;
    };
    add("Copy summary", "Скопировать саммари", [this] { copyExport(false); });
    add("Copy summary and transcript", "Скопировать саммари и расшифровку", [this] { copyExport(true); });
    add("Save as Markdown…", "Сохранить как Markdown…", [this] { saveMarkdown(); });
    add("Save as PDF…", "Сохранить как PDF…", [this] { savePDF(); });
    add("Send…", "Отправить…", [this] { sendExport(); });
    menu->addSeparator();
    if (!MeetingDelivery::Settings::configured().channels().empty())
        add("Send again", "Отправить ещё раз", [this] { sendAgainClicked(); });
    add("Send after each meeting…", "Отправка после встречи…", [this] { setUpDeliveryClicked(); });
    return menu;
}

void MeetingDetailActions::copyExport(bool withTranscript) {
    auto item = window_.selected();
    if (!item) return;
    QApplication::clipboard()->setText(toQString(MeetingRules::exportText(*item, withTranscript)));
}

void MeetingDetailActions::saveMarkdown() {
    auto item = window_.selected();
    if (!item) return;
    // The text is made before the dialog opens, so the file holds the meeting as it was when the
    // entry was chosen. Markdown includes the transcript; the PDF below leaves it out.
    std::string text = MeetingRules::exportText(*item, true);
    auto where = askWhereToSave(MeetingExport::fileName(titleOf(*item), "md"));
    if (!where) return;
    try {
        // A failed write arrives here as an exception, while writePDF returns false. Both end in
        // the same message to the user.
        platform::writeFileAtomically(*where, text);
    } catch (const std::exception&) {
        window_.say(localised("The file couldn't be saved.", "Не удалось сохранить файл."), *item);
    }
}

void MeetingDetailActions::savePDF() {
    auto item = window_.selected();
    if (!item) return;
    std::string text = MeetingRules::exportText(*item, false);
    auto where = askWhereToSave(MeetingExport::fileName(titleOf(*item), "pdf"));
    if (!where) return;
    if (!MeetingExport::writePDF(text, *where))
        window_.say(localised("The file couldn't be saved.", "Не удалось сохранить файл."), *item);
}

void MeetingDetailActions::sendExport() {
    auto item = window_.selected();
    if (!item) return;
    std::string text = MeetingRules::exportText(*item, false);
    // No share picker on this desktop: the file is made in a folder of its
    // own and shown in the file manager, ready to be dragged into a message.
    // A file that can't be made, or can't be shown, is said.
    const auto made = MeetingRules::fileToSend(text, MeetingExport::fileName(titleOf(*item), "md"));
    // What comes back holds either a file or the reason why there is none, so the reason is read
    // only in this branch.
    if (!made.file) {
        window_.say(made.refusal, *item);
        return;
    }
    const Path file = *made.file;
    auto say = sayingAbout(*item);
    platform::DesktopOpener::revealItem(
        file, DesktopOpening::telling(file.string(), DesktopOpening::What::folder, [say](const std::string& why) {
            say(std::string(localised("The file to send is ready. ", "Файл для отправки готов. ")) + why);
        }));
}

void MeetingDetailActions::sendAgainClicked() {
    auto item = window_.selected();
    if (!item) return;
    window_.working = true;
    updateButtons();
    QPointer<MeetingDetailActions> self(this);
    Item about = *item;
    runTask([self, about]() -> std::function<void()> {
        // The return value of retry isn't used. Whether the sending worked is read afterwards from
        // the folder's failure line, and "Sent." is said only when there is none.
        MeetingDelivery::retry(about.dir, MeetingDelivery::Settings::configured());
        return [self, about] {
            self->window_.working = false;
            self->window_.reload();
            if (!MeetingDelivery::failureLine(about.dir)) self->window_.say(localised("Sent.", "Отправлено."), about);
        };
    });
}

void MeetingDetailActions::setUpDeliveryClicked() {
    auto settings = Config::delivery();
    // For the two keys the form is told only whether one is saved, not the key itself. The other
    // settings are passed as they are, to fill the fields.
    DeliveryStart start{settings.webhookURL.value_or(""),   settings.telegramChat.value_or(""),
                        settings.notionPage.value_or(""),   settings.telegramKey.has_value(),
                        settings.notionKey.has_value(),     settings.includeTranscript};
    auto form = askForDelivery(start);
    if (!form) return;
    // The result is a problem to report, or nothing. Success is silent.
    auto problem = MeetingRules::saveDelivery(*form);
    if (!problem) return;
    if (auto item = window_.selected()) {
        window_.say(*problem, *item);
    } else {
        // A message has to be about some item. With no meeting selected, an otherwise empty one
        // that carries the dialog's title as its name is used.
        Item none;
        none.name = localised("Send after each meeting", "Отправка после встречи");
        window_.say(*problem, none);
    }
}

// ----- Replace a word ---------------------------------------------------------------------------------------

void MeetingDetailActions::replaceWordClicked() {
    auto item = window_.selected();
    if (!item) return;
    auto words = askForReplacement();
    if (!words) return;
    size_t count = 0;
    try {
        // Replaces in the meeting's own folder. A failure comes as an exception and ends the
        // method, so the detail is neither redrawn nor a count reported.
        count = TranscriptEdits::replace(words->first, words->second, item->dir);
    } catch (const std::exception&) {
        window_.say(localised("The transcript couldn't be saved.", "Не удалось сохранить расшифровку."), *item);
        return;
    }
    window_.showDetail();
    // Said for a count of zero as well, so replacedLine also has to word the case that no word
    // matched.
    window_.say(MeetingRules::replacedLine(count), *item);
}

// ----- The dialogs -----------------------------------------------------------------------------------------------

namespace {
// A modal dialog with a message, an informative text, a content and buttons
// from the trailing edge; returns the index of the pressed button, -1 when closed.
// Its title is the message unless a shorter one is given (a message that
// holds a meeting's title would not fit a frame).
struct Prompt {
    // The button handlers capture this, so a Prompt has to stay where it was built until exec
    // returns. A QDialog can't be copied, and as a member it keeps the Prompt from being copied or
    // moved.
    QDialog dialog;
    QVBoxLayout* stack;
    QHBoxLayout* buttons;
    int pressed = -1;
    Prompt(QWidget* parent, const QString& objectName, const QString& message, const QString& informative,
           const QString& frameTitle = QString())
        : dialog(parent) {
        dialog.setObjectName(objectName);
        dialog.setWindowTitle(frameTitle.isEmpty() ? message : frameTitle);
        dialog.setModal(true);
        stack = new QVBoxLayout(&dialog);
        stack->setContentsMargins(20, 18, 20, 16);
        stack->setSpacing(10);
        auto* title = view_kit::label(message, 13, QFont::DemiBold, Brand::ink);
        title->setWordWrap(true);
        stack->addWidget(title);
        if (!informative.isEmpty()) {
            auto* text = view_kit::label(informative, 12, QFont::Normal, Brand::sub);
            text->setWordWrap(true);
            text->setMaximumWidth(460);
            stack->addWidget(text);
        }
        buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        // The stretch comes first and pushes the buttons to the trailing edge. They appear in the
        // order of the calls to add, so the last one added stands outermost.
        buttons->addStretch(1);
    }
    void add(const QString& title, bool primary, int index, const QString& name) {
        auto* b = new VeskButton(title, primary ? VeskButton::Kind::primary : VeskButton::Kind::secondary,
                                 VeskButton::Size::regular);
        b->setObjectName(name);
        buttons->addWidget(b);
        // Every button accepts the dialog, Cancel included, so the dialog's own result says
        // nothing about the choice. The index stored in pressed does.
        QObject::connect(b, &QAbstractButton::clicked, &dialog, [this, index] {
            pressed = index;
            dialog.accept();
        });
    }
    int exec() {
        // The button row is laid out last, so that it lies below whatever the caller put into
        // stack. Content must therefore be added before exec, and exec is called once per Prompt.
        stack->addLayout(buttons);
        DialogTitle::fit(&dialog);
        dialog.exec();
        return pressed;
    }
};
}  // namespace

bool MeetingDetailActions::defaultConfirm(const QString& message, const QString& informative, const QString& confirmTitle) {
    // The frame names the action; the message below holds the meeting's title.
    Prompt p(window_.panel, QStringLiteral("meeting.confirm"), message, informative, confirmTitle);
    p.add(localised("Cancel", "Отмена"), false, 1, QStringLiteral("meeting.confirm.cancel"));
    p.add(confirmTitle, true, 0, QStringLiteral("meeting.confirm.ok"));
    // Cancel gives 1 and closing the dialog gives -1, so only the confirming button counts as a
    // yes.
    return p.exec() == 0;
}

std::optional<MeetingDetailActions::TemplateAnswer> MeetingDetailActions::defaultTemplateDialog(const std::string& title,
                                                                                                  const std::string& text,
                                                                                                  bool deletable) {
    Prompt p(window_.panel, QStringLiteral("summary.template.dialog"), localised("Summary template", "Шаблон саммари"),
             localised("Say what the note should contain, section by section. The language of the summary is set "
                       "separately.",
                       "Опишите, что должно быть в заметке, раздел за разделом. Язык саммари задаётся отдельно."));
    auto* name = new VeskField;
    name->setObjectName(QStringLiteral("summary.template.name"));
    name->setFixedWidth(460);
    name->setText(toQString(title));
    name->setPlaceholderText(localised("Name", "Название"));
    p.stack->addWidget(name);
    auto* instructions = new QPlainTextEdit;
    instructions->setObjectName(QStringLiteral("summary.template.text"));
    instructions->setFixedSize(460, 296);
    instructions->setFont(Fonts::system(12));
    instructions->setPlainText(toQString(text));
    p.stack->addWidget(instructions);
    // Delete is offered only when the caller allows it, which templatePicked does for an existing
    // template and not for a new one.
    if (deletable) p.add(localised("Delete", "Удалить"), false, 2, QStringLiteral("summary.template.delete"));
    p.add(localised("Cancel", "Отмена"), false, 1, QStringLiteral("summary.template.cancel"));
    p.add(localised("Save", "Сохранить"), true, 0, QStringLiteral("summary.template.save"));
    int pressed = p.exec();
    // There are three answers: a name and text to save, a request to delete, or no value for
    // Cancel and a closed dialog. Name and text are returned as typed, without a check for empty
    // ones.
    if (pressed == 0) return TemplateAnswer{std::pair(name->text().toStdString(), instructions->toPlainText().toStdString()), false};
    if (pressed == 2) return TemplateAnswer{std::nullopt, true};
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> MeetingDetailActions::defaultReplacementDialog() {
    Prompt p(window_.panel, QStringLiteral("transcript.replace.dialog"),
             localised("Replace a word in the transcript", "Заменить слово в расшифровке"),
             localised("Whole words only, everywhere in this transcript. The original stays in the meeting's folder.",
                       "Только целые слова, по всей расшифровке. Исходная версия остаётся в папке встречи."));
    auto* wrong = new VeskField;
    wrong->setObjectName(QStringLiteral("transcript.replace.wrong"));
    wrong->setFixedWidth(280);
    wrong->setPlaceholderText(localised("What it says", "Как написано"));
    auto* right = new VeskField;
    right->setObjectName(QStringLiteral("transcript.replace.right"));
    right->setFixedWidth(280);
    right->setPlaceholderText(localised("What it should say", "Как должно быть"));
    p.stack->addWidget(wrong);
    p.stack->addWidget(right);
    p.add(localised("Cancel", "Отмена"), false, 1, QStringLiteral("transcript.replace.cancel"));
    p.add(localised("Replace", "Заменить"), true, 0, QStringLiteral("transcript.replace.ok"));
    wrong->setFocus();
    if (p.exec() != 0) return std::nullopt;
    // Both texts are returned as typed, even when empty. The fields can still be read after exec,
    // because they belong to the dialog inside p, which lives until the return.
    return std::pair(wrong->text().toStdString(), right->text().toStdString());
}

std::optional<MeetingRules::DeliveryForm> MeetingDetailActions::defaultDeliveryDialog(const DeliveryStart& start) {
    Prompt p(window_.panel, QStringLiteral("delivery.dialog"), localised("Send after each meeting", "Отправка после встречи"),
             localised("Each meeting's title, date, participants and summary go to whatever you fill in here, and "
                       "nowhere else. Meetings already recorded are not sent. Empty means off.",
                       "Название, дата, участники и саммари каждой встречи уходят туда, что вы здесь укажете, и больше "
                       "никуда. Уже записанные встречи не отправляются. Пустое поле — выключено."));
    // Adds one field to the dialog, so the order of the calls is the order on screen. A secret
    // field hides what is typed; the calls below start it empty and let its placeholder say
    // whether a key is saved.
    auto field = [&](const char* name, const std::string& value, const QString& placeholder, bool secret) {
        auto* f = new VeskField;
        f->setObjectName(QLatin1String(name));
        f->setFixedWidth(420);
        f->setText(toQString(value));
        f->setPlaceholderText(placeholder);
        if (secret) f->setEchoMode(QLineEdit::Password);
        p.stack->addWidget(f);
        return f;
    };
    auto* webhook = field("delivery.webhook", start.webhook, localised("Webhook: https address", "Webhook: адрес https"), false);
    auto* chat = field("delivery.telegram.chat", start.telegramChat, localised("Telegram: chat id", "Telegram: id чата"), false);
    auto* token = field("delivery.telegram.token", "",
                        start.telegramKeySaved ? localised("Telegram: token saved, type to replace",
                                                           "Telegram: токен сохранён, введите новый для замены")
                                               : localised("Telegram: bot token", "Telegram: токен бота"),
                        true);
    auto* page = field("delivery.notion.page", start.notionPage, localised("Notion: page address", "Notion: адрес страницы"), false);
    auto* key = field("delivery.notion.key", "",
                      start.notionKeySaved ? localised("Notion: key saved, type to replace",
                                                       "Notion: ключ сохранён, введите новый для замены")
                                           : localised("Notion: integration key", "Notion: ключ интеграции"),
                      true);
    auto* transcript = new QCheckBox(localised("Send the transcript too", "Отправлять и расшифровку"));
    transcript->setObjectName(QStringLiteral("delivery.transcript"));
    transcript->setChecked(start.includeTranscript);
    p.stack->addWidget(transcript);
    p.add(localised("Cancel", "Отмена"), false, 1, QStringLiteral("delivery.cancel"));
    p.add(localised("Save", "Сохранить"), true, 0, QStringLiteral("delivery.save"));
    if (p.exec() != 0) return std::nullopt;
    // A key field that was left alone comes back empty, also when a key is already saved. An empty
    // text there doesn't tell the two cases apart.
    return MeetingRules::DeliveryForm{webhook->text().toStdString(), chat->text().toStdString(), token->text().toStdString(),
                                      page->text().toStdString(),    key->text().toStdString(),  transcript->isChecked()};
}

std::optional<fs::path> MeetingDetailActions::defaultSaveDialog(const std::string& fileName) {
    // The dialog opens in the home folder with the proposed file name filled in.
    QString home = QDir::homePath() + QLatin1Char('/') + toQString(fileName);
    QString chosen = QFileDialog::getSaveFileName(window_.panel, QString(), home);
    // Qt returns an empty path when the dialog is cancelled.
    if (chosen.isEmpty()) return std::nullopt;
    return Path(chosen.toStdString());
}

std::optional<std::string> MeetingDetailActions::defaultSpeakerDialog(const std::string& current,
                                                                      const std::string& placeholder) {
    Prompt p(window_.panel, QStringLiteral("speaker.name.dialog"), localised("Who is this?", "Кто это?"),
             localised("The name changes everywhere in this meeting.", "Имя поменяется во всей встрече."));
    auto* field = new VeskField;
    field->setObjectName(QStringLiteral("speaker.name.field"));
    field->setFixedWidth(260);
    field->setText(toQString(current));
    field->setPlaceholderText(toQString(placeholder));
    p.stack->addWidget(field);
    p.add(localised("Cancel", "Отмена"), false, 1, QStringLiteral("speaker.name.cancel"));
    p.add(localised("Save", "Сохранить"), true, 0, QStringLiteral("speaker.name.save"));
    // Return in the field does the same as the Save button, whose index is 0.
    QObject::connect(field, &QLineEdit::returnPressed, &p.dialog, [&p] {
        p.pressed = 0;
        p.dialog.accept();
    });
    field->setFocus();
    if (p.exec() != 0) return std::nullopt;
    // An empty text is a possible answer here and differs from no value, which stands for a
    // cancel.
    return field->text().toStdString();
}

}  // namespace scribwell
