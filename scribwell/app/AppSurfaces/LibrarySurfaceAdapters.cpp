/*
 * Puts the concrete windows behind the interfaces that the application controller drives.
 * installLibrarySurfaces fills the factories in AppParts, and each adapter they make owns its
 * window, passes calls down to it and wires the window's callbacks up through forward. Since
 * forward reads the adapter's field at the time of the call, the fields may be set or replaced
 * after construction. The dictation history page links two steps: the window's pieces make it and
 * leave its address in the recordings adapter, and attachDictation later uses that address to
 * connect retries.
 */
#include "scribwell/app/AppSurfaces/LibrarySurfaceAdapters.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <chrono>
#include <nlohmann/json.hpp>

#include "scribwell/app/App/AppParts.h"
#include "scribwell/app/App/StartupAlert.h"
#include "scribwell/app/AppSurfaces/Forward.h"
#include "scribwell/app/AppSurfaces/RecordingSurfaceAdapters.h"
#include "scribwell/core/Installation/LoginItem.h"
#include "scribwell/windows/DictationViews/DesktopDictation.h"
#include "scribwell/windows/DictationViews/DictationHistoryPage.h"
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"
#include "scribwell/windows/MeetingNotesPanel/MeetingNotesAdapter.h"
#include "scribwell/windows/MeetingPrepViews/MeetingPrepPanel.h"
#include "scribwell/windows/MeetingPrepViews/UpcomingMeetingRow.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupServices.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "scribwell/windows/Surfaces/MeetingNotesService.h"

namespace scribwell {

using surfaces::forward;

// ----- Recordings window ----------------------------------------------------------

namespace {
// Equal texts for equal briefs, so that the home page leaves an unfolded
// brief as it is while nothing in it changed.
std::string fingerprint(const MeetingPrep::Brief& brief) {
    // Stays null without a match, so that gaining or losing one changes the text.
    nlohmann::json match = nullptr;
    if (brief.match) {
        const auto& r = brief.match->recording;
        // A missing title becomes null and an empty one "", so the two give different texts. The
        // start time goes in as its raw tick count, which keeps the clock's full precision.
        match = {r.dir.string(), r.title ? nlohmann::json(*r.title) : nullptr,
                 r.calendarTitle ? nlohmann::json(*r.calendarTitle) : nullptr,
                 r.started.time_since_epoch().count(), r.attendees, static_cast<int>(brief.match->reason)};
    }
    // Made an array from the start, so a brief without sections gives [] here. Headings and lines
    // keep their order, so reordering them also counts as a change.
    nlohmann::json sections = nlohmann::json::array();
    for (const auto& section : brief.sections) sections.push_back({section.heading, section.lines});
    return nlohmann::json{brief.people, match, sections, brief.hasSummary}.dump();
}

// Markdown as the meeting companion renders it. The text keeps no colour of
// its own: it takes the view's, which follows the look.
void previewMarkdown(QTextDocument& document, const std::string& markdown) {
    auto rendered = MarkdownPreview::render(markdown);
    struct Run {
        int position, length;
        QTextCharFormat format;
    };
    // The runs are collected first and changed afterwards, because setting a format during the
    // walk could split or merge the fragments under the iterator.
    std::vector<Run> runs;
    for (QTextBlock block = rendered->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            // Removes just the text colour; bold, links and the other properties of the run stay.
            format.clearForeground();
            runs.push_back({fragment.position(), fragment.length(), format});
        }
    // Changing formats leaves the text length alone, so the positions collected above stay right
    // for every run. A run at position 10 with length 5 selects 10 to 15.
    for (const auto& run : runs) {
        QTextCursor cursor(rendered.get());
        cursor.setPosition(run.position);
        cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        // Replaces the whole format. Merging would not do: a merge applies the properties that are
        // present and would leave the old colour in place.
        cursor.setCharFormat(run.format);
    }
    // insertFragment adds at the cursor and removes nothing, so the earlier preview has to go
    // first.
    document.clear();
    QTextCursor(&document).insertFragment(QTextDocumentFragment(rendered.get()));
}

// What the recordings window shows of the other areas: the meeting
// companion's Markdown, upcoming-meeting rows and briefs, and the dictation
// history page over the dictation folder.
RecordingsWindowPieces libraryPieces(DictationHistoryPage** made) {
    // `made` must stay valid as long as the dictation factory below can be called, since the
    // page's address is written through it at that moment and not here.
    RecordingsWindowPieces pieces;
    // This is the running application: its home page lists the meetings of
    // the calendars it reads.
    pieces.runsAsApplication = true;
    pieces.renderMarkdown = previewMarkdown;
    pieces.upcomingRow = [](const UpcomingMeeting& meeting, bool open, std::function<void()> toggle) -> QWidget* {
        return new UpcomingMeetingRow(meeting, open, std::move(toggle));
    };
    pieces.brief = [](const UpcomingMeeting& meeting,
                      const std::vector<SessionInventory::Item>& everything) -> std::optional<UpcomingBrief> {
        // The clock is read on each call, so the same meeting can give a different brief later.
        const MeetingPrep::Brief brief = RecordingsHomePage::brief(meeting, everything, std::chrono::system_clock::now());
        UpcomingBrief out;
        out.fingerprint = fingerprint(brief);
        // Holds its own copy of the brief, because the panel may be built after this call has
        // returned and its local brief is gone.
        out.panel = [brief](std::function<void(const std::filesystem::path&)> open) -> QWidget* {
            return new MeetingPrepPanel(brief, std::move(open));
        };
        return out;
    };
    // The same default file that the history page below is built on.
    pieces.dictationHistory = DictationHistory::defaultFile();
    pieces.dictation = [made] {
        auto* page = new DictationHistoryPage(DictationHistory{DictationHistory::defaultFile()},
                                              DictationDictionary{DictationDictionary::defaultFile()});
        *made = page;
        // The reload function keeps a bare pointer to the page and may be called only while the
        // page lives.
        return DictationPage{page, [page] { page->reload(); }};
    };
    return pieces;
}

// Gives null both for a null service and for one that isn't a DesktopDictation, so callers have to
// cope with having no controller.
DictationController* controllerOf(DictationService* dictation) {
    auto* desktop = dynamic_cast<DesktopDictation*>(dictation);
    return desktop ? &desktop->controller() : nullptr;
}
}  // namespace

// The window's pieces receive the address of dictationPage_, which is declared before window_ and
// so is already set to null when the window is built. Declared after it, its initialiser would
// wipe out a page pointer stored during that construction.
RecordingsWindowAdapter::RecordingsWindowAdapter(const std::filesystem::path& root)
    : window_(std::make_unique<RecordingsWindow>(root, libraryPieces(&dictationPage_))) {
    auto& w = *window_;
    w.onImportFiles = forward(this, &RecordingsWindowAdapter::onImportFiles);
    w.onCancelImport = forward(this, &RecordingsWindowAdapter::onCancelImport);
    w.onChooseImport = forward(this, &RecordingsWindowAdapter::onChooseImport);
    w.onToggleRecording = forward(this, &RecordingsWindowAdapter::onToggleRecording);
    w.onUpdate = forward(this, &RecordingsWindowAdapter::onUpdate);
    w.onFeedback = forward(this, &RecordingsWindowAdapter::onFeedback);
    w.onShowSettings = forward(this, &RecordingsWindowAdapter::onShowSettings);
    w.onShowAbout = forward(this, &RecordingsWindowAdapter::onShowAbout);
    w.onQuit = forward(this, &RecordingsWindowAdapter::onQuit);
    w.onRetranscribe = forward(this, &RecordingsWindowAdapter::onRetranscribe);
    // While the field is unset, forward returns a default value, which for a bool is false: not
    // recording.
    w.setIsRecording(forward(this, &RecordingsWindowAdapter::isRecording));
    // Made last because it wraps a part of the finished window. It is also declared after window_,
    // so it is destroyed before the window it refers to.
    importStatus_ = std::make_unique<ImportStatusAdapter>(w.importStatus());
}

// Defined here, where the window types are complete: the header only declares them, and unique_ptr
// needs the full type to delete its object. The same holds for the other two adapters.
RecordingsWindowAdapter::~RecordingsWindowAdapter() = default;

// Retries from the history page go to the one dictation controller.
void RecordingsWindowAdapter::attachDictation(DictationService* dictation) {
    // Null as long as the window's pieces have not been asked for the dictation page; no retry
    // handler is set then.
    if (!dictationPage_) return;
    auto* controller = controllerOf(dictation);
    // The controller is captured as a bare pointer, so it must outlive this handler or be replaced
    // by another call. Attaching null installs a handler that turns retries down.
    dictationPage_->onRetry = [controller](const DictationRecord& record,
                                           std::function<void(DictationController::RetryOutcome)> done) {
        // Answers at once, so that the page is not left waiting for an outcome.
        if (!controller) return done(DictationController::RetryOutcome::notNow);
        controller->retry(record, std::move(done));
    };
}
void RecordingsWindowAdapter::reload() { window_->reload(); }
void RecordingsWindowAdapter::setRoot(const std::filesystem::path& root) { window_->setRoot(root); }

void RecordingsWindowAdapter::showSection(Section section) {
    using To = RecordingsWindow::Section;
    // Matches the sections by name, so the two enums may number them differently. Without a
    // default, a compiler that checks switches can point out a section added later.
    switch (section) {
        case Section::home: window_->showSection(To::home); return;
        case Section::library: window_->showSection(To::library); return;
        case Section::dictation: window_->showSection(To::dictation); return;
        case Section::ask: window_->showSection(To::ask); return;
    }
}

void RecordingsWindowAdapter::setWanted(const std::filesystem::path& session) { window_->setWanted(session); }
bool RecordingsWindowAdapter::isVisible() const { return window_->isVisible(); }
void RecordingsWindowAdapter::bringFront() { window_->bringFront(); }
void RecordingsWindowAdapter::recordingStateChanged() { window_->recordingStateChanged(); }
void RecordingsWindowAdapter::setUpdateReady(const std::optional<std::string>& version) {
    window_->setUpdateReady(version);
}
// Called on the class and not through window_, so the state is not tied to this one window;
// setTranscribing works the same way.
void RecordingsWindowAdapter::setWaitingForRoom(bool waits) { RecordingsWindow::setWaitingForRoom(waits); }

void RecordingsWindowAdapter::setTranscribing(const std::optional<std::string>& session) {
    RecordingsWindow::setTranscribing(session);
}
ImportStatusView& RecordingsWindowAdapter::importStatus() { return *importStatus_; }

// ----- Settings window and setup wizard ---------------------------------------------

SettingsWindowAdapter::SettingsWindowAdapter() : window_(std::make_unique<SettingsWindow>()) {
    window_->isRecording = forward(this, &SettingsWindowAdapter::isRecording);
    window_->onShowHistory = forward(this, &SettingsWindowAdapter::onShowHistory);
}

SettingsWindowAdapter::~SettingsWindowAdapter() = default;

void SettingsWindowAdapter::attachDictation(DictationService* dictation) {
    // Passes null on when the service has no desktop controller.
    window_->attachDictation(controllerOf(dictation));
}
void SettingsWindowAdapter::show() { window_->present(); }

SetupWindowAdapter::SetupWindowAdapter() : window_(std::make_unique<SetupWindow>()) {
    window_->isRecording = forward(this, &SetupWindowAdapter::isRecording);
    window_->onFinished = forward(this, &SetupWindowAdapter::onFinished);
    window_->onCompleted = forward(this, &SetupWindowAdapter::onCompleted);
    // The note is fetched once, in the interface language in force when the window is made.
    window_->setPlanNote(QString::fromStdString(PlanNotice::fullNote()));
}

SetupWindowAdapter::~SetupWindowAdapter() = default;

void SetupWindowAdapter::reload() { window_->reload(); }
void SetupWindowAdapter::show() { window_->present(); }

// ----- Settings applier -----------------------------------------------------------

SettingsChange settingsChange(const SettingsApplier::Change& change) {
    using From = SettingsApplier::Change::Kind;
    using To = SettingsChange::Kind;
    SettingsChange out;
    switch (change.kind) {
        case From::liveTranscription: out.kind = To::liveTranscription; break;
        case From::recordingsRoot: out.kind = To::recordingsRoot; break;
        case From::icons: out.kind = To::icons; break;
        case From::appearance: out.kind = To::appearance; break;
    }
    // Both values are copied whatever the kind, so the receiver has to go by `kind` to know what
    // changed.
    out.liveTranscription = change.liveTranscription;
    out.recordingsRoot = change.recordingsRoot;
    return out;
}

namespace {

// Keeps the settings applier alive for as long as the controller holds this object, and turns each
// change into the controller's form on the way. An empty `apply` drops the changes; `always` is
// handed over as it is.
struct ApplierLifetime final : AppParts::Lifetime {
    ApplierLifetime(std::function<void(const SettingsChange&)> apply, std::function<void()> always)
        : applier([apply = std::move(apply)](const SettingsApplier::Change& change) {
              if (apply) apply(settingsChange(change));
          },
                  std::move(always)) {}
    SettingsApplier applier;
};

}  // namespace

// Builds no window itself: each factory makes a new object when it is called, and the caller owns
// it.
void installLibrarySurfaces(AppParts& parts) {
    parts.recordingsWindow = [](const std::filesystem::path& root) -> std::unique_ptr<RecordingsWindowSurface> {
        return std::make_unique<RecordingsWindowAdapter>(root);
    };
    parts.meetingNotes = []() -> std::unique_ptr<MeetingNotesService> {
        return std::make_unique<MeetingNotesAdapter<MeetingNotesService>>();
    };
    parts.settingsWindow = []() -> std::unique_ptr<SettingsWindowSurface> {
        return std::make_unique<SettingsWindowAdapter>();
    };
    parts.setupWindow = []() -> std::unique_ptr<SetupWindowSurface> { return std::make_unique<SetupWindowAdapter>(); };
    parts.settingsApplier = [](std::function<void(const SettingsChange&)> apply,
                               std::function<void()> always) -> std::unique_ptr<AppParts::Lifetime> {
        return std::make_unique<ApplierLifetime>(std::move(apply), std::move(always));
    };
    // Takes effect at once, unlike the factories above, and is not stored in `parts`. The login
    // item itself is read or registered only when the settings area calls these functions.
    SetupServices::setLoginItem([] { return LoginItem::status(); }, [] { return LoginItem::registerItem(); });
}

}  // namespace scribwell
