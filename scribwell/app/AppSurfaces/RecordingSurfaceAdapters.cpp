/*
 * Puts the status window, the recording pill and the record-offer panel behind the interfaces the
 * controller drives. Calls go down: an adapter passes its arguments to the surface it owns, and
 * the status window's state and live transcript are first converted to the window's own types.
 * User actions come back up through callbacks that the constructors bind to the adapters' members.
 * The import line differs: its adapter only refers to a view that belongs to the status window, so
 * it is built after the window and destroyed before it. The factories that make the adapters are
 * registered at the end.
 */
#include "scribwell/app/AppSurfaces/RecordingSurfaceAdapters.h"

#include "scribwell/app/App/AppParts.h"
#include "scribwell/app/AppSurfaces/Forward.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"
#include "scribwell/windows/RecordingSurfaces/RecordOfferPanel.h"
#include "scribwell/windows/RecordingSurfaces/RecordingPill.h"
#include "scribwell/windows/RecordingSurfaces/StatusWindow.h"

namespace scribwell {
namespace {

using surfaces::forward;

// There is no default case, so a compiler that checks switches can point out a SurfaceState added
// later and not handled here. Idle leaves by the break and shares the last return with any value
// outside the enumerators.
StatusWindow::State windowState(SurfaceState state) {
    switch (state) {
        case SurfaceState::recording: return StatusWindow::State::recording;
        case SurfaceState::paused: return StatusWindow::State::paused;
        case SurfaceState::idle: break;
    }
    return StatusWindow::State::idle;
}

LiveTranscript::Status::Kind statusKind(LiveTranscriptSnapshot::Status status) {
    using From = LiveTranscriptSnapshot::Status;
    using To = LiveTranscript::Status::Kind;
    // Pairs the values by name instead of casting the number, so the two enums needn't list them
    // in the same order. Idle, or a value outside the enumerators, ends at the return below.
    switch (status) {
        case From::error: return To::error;
        case From::paused: return To::paused;
        case From::loading: return To::loading;
        case From::live: return To::live;
        case From::modelMissing: return To::modelMissing;
        case From::overloaded: return To::overloaded;
        case From::idle: break;
    }
    return To::idle;
}

}  // namespace

// ----- Import status line ------------------------------------------------------

void ImportStatusAdapter::update(const MediaImportUpdate& update) { view_.update(update); }
void ImportStatusAdapter::finish(const MediaImportResult& outcome) { view_.finish(outcome); }
void ImportStatusAdapter::showNote(const std::optional<std::string>& note, bool working) { view_.show(note, working); }
bool ImportStatusAdapter::showingNote() const { return view_.showingNote(); }
// Clears the line through the same view call as showNote: no text, and not working.
void ImportStatusAdapter::hideNote() { view_.show(std::nullopt, false); }

// ----- Status window -------------------------------------------------------------

StatusWindowAdapter::StatusWindowAdapter() : window_(std::make_unique<StatusWindow>(ProcessingReport::shared())) {
    auto& w = *window_;
    // Each binding takes this adapter and a pointer to one of its members, not the handler held at
    // this moment. The window's callbacks depend on this object's address, so the adapter must
    // stay where it was built.
    w.onToggle = forward(this, &StatusWindowAdapter::onToggle);
    w.onTogglePause = forward(this, &StatusWindowAdapter::onTogglePause);
    w.onToggleAutoRecord = forward(this, &StatusWindowAdapter::onToggleAutoRecord);
    w.onToggleLive = forward(this, &StatusWindowAdapter::onToggleLive);
    // The live transcript is switched on only with its model on this computer.
    w.liveUnavailable = [] { return LiveTranscriptionModelStore().whyNotReady(); };
    w.onOpenFolder = forward(this, &StatusWindowAdapter::onOpenFolder);
    w.onShowRecordings = forward(this, &StatusWindowAdapter::onShowRecordings);
    w.onChooseImport = forward(this, &StatusWindowAdapter::onChooseImport);
    w.onImportFiles = forward(this, &StatusWindowAdapter::onImportFiles);
    w.onCancelImport = forward(this, &StatusWindowAdapter::onCancelImport);
    w.onShowSettings = forward(this, &StatusWindowAdapter::onShowSettings);
    w.onShowAbout = forward(this, &StatusWindowAdapter::onShowAbout);
    w.onQuit = forward(this, &StatusWindowAdapter::onQuit);
    // Has to come after the window exists, because the adapter keeps a reference to the window's
    // own view. importStatus() dereferences this pointer without a check and relies on it being
    // set here.
    importStatus_ = std::make_unique<ImportStatusAdapter>(w.importStatus());
}

// Defined here, where StatusWindow is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it. Members go in reverse order of declaration, so importStatus_
// is gone before the window whose view it refers to.
StatusWindowAdapter::~StatusWindowAdapter() = default;

// Builds a separate copy and leaves the source untouched. Entries keep their order and number:
// each one gives either a resumed marker or a block of speech.
LiveTranscript::Snapshot StatusWindowAdapter::snapshot(const LiveTranscriptSnapshot& from) {
    LiveTranscript::Snapshot to;
    to.isRecording = from.isRecording;
    to.isEnabled = from.isEnabled;
    // The message goes along only with an error. A paused snapshot that still holds the text of an
    // earlier error becomes paused with an empty message.
    to.status = {statusKind(from.status), from.status == LiveTranscriptSnapshot::Status::error ? from.errorMessage : ""};
    to.entries.reserve(from.entries.size());
    for (const auto& e : from.entries) {
        // A resumed entry marks a place in the transcript and has no speech, so its speaker, text
        // and time are not read.
        if (e.resumed) {
            to.entries.push_back(LiveTranscript::Entry::resumed());
            continue;
        }
        LiveTranscript::Block block;
        // The speaker arrives as text, and only the exact word "them" selects the other side.
        // Everything else, an empty string or "Them" included, counts as you.
        block.speaker = e.speaker == "them" ? LiveTranscript::Speaker::them : LiveTranscript::Speaker::you;
        block.text = e.text;
        // The window keeps the start time as an int. With 32 bits that reaches 2,147,483,647 ms, a
        // little under 25 days.
        block.startMilliseconds = static_cast<int>(e.startMilliseconds);
        block.isProvisional = e.isProvisional;
        to.entries.push_back(LiveTranscript::Entry::speech(std::move(block)));
    }
    return to;
}

void StatusWindowAdapter::toggle(const std::optional<QRect>& below) { window_->toggle(below); }
void StatusWindowAdapter::update(SurfaceState state, const std::optional<std::string>& elapsed) {
    window_->update(windowState(state), elapsed);
}
// Converts the whole transcript on every update, so the cost of a call grows with the number of
// entries.
void StatusWindowAdapter::updateLive(const LiveTranscriptSnapshot& live) { window_->updateLive(snapshot(live)); }
void StatusWindowAdapter::updateAutoRecord(bool enabled, const std::optional<std::string>& decision) {
    window_->updateAutoRecord(enabled, decision);
}
void StatusWindowAdapter::updateHint() { window_->updateHint(); }
void StatusWindowAdapter::growToFitContent() { window_->growToFitContent(); }
void StatusWindowAdapter::updateSources(bool mic, bool system) { window_->updateSources(mic, system); }
void StatusWindowAdapter::updateConfigProblem(const std::optional<std::string>& headline) {
    window_->updateConfigProblem(headline);
}
void StatusWindowAdapter::updateTranscriptionTrouble(const std::optional<std::string>& sentence) {
    window_->updateTranscriptionTrouble(sentence);
}

void StatusWindowAdapter::updateRoomWait(bool waits) { window_->updateRoomWait(waits); }

void StatusWindowAdapter::updateTranscription(const std::optional<std::string>& line) {
    window_->updateTranscription(line);
}
void StatusWindowAdapter::setAutoRecordChecked(bool on) { window_->setAutoRecordChecked(on); }
void StatusWindowAdapter::setLiveChecked(bool on) { window_->setLiveChecked(on); }
void StatusWindowAdapter::setInTaskbar(bool on) { window_->setInTaskbar(on); }
bool StatusWindowAdapter::isVisible() const { return window_->isVisible(); }
std::optional<QRect> StatusWindowAdapter::frame() const { return window_->frame(); }
void StatusWindowAdapter::orderFront(bool makeKey) { window_->orderFront(makeKey); }
void StatusWindowAdapter::orderOut() { window_->orderOut(); }

// ----- Recording pill --------------------------------------------------------------

RecordingPillAdapter::RecordingPillAdapter() : pill_(std::make_unique<RecordingPill>(true)) {
    // Bound in the same way as the status window's callbacks, so the pill also relies on the
    // adapter's address staying the same.
    pill_->onStop = forward(this, &RecordingPillAdapter::onStop);
    pill_->onExpand = forward(this, &RecordingPillAdapter::onExpand);
    pill_->onMark = forward(this, &RecordingPillAdapter::onMark);
    pill_->onNotes = forward(this, &RecordingPillAdapter::onNotes);
}

// Kept out of the header for the same reason as the status window's: RecordingPill is complete
// only in this file.
RecordingPillAdapter::~RecordingPillAdapter() = default;

void RecordingPillAdapter::show(const std::optional<QRect>& from) { pill_->show(from); }
void RecordingPillAdapter::hide() { pill_->hide(); }
void RecordingPillAdapter::flashMark() { pill_->flashMark(); }
void RecordingPillAdapter::setMarkKey(MarkKeyReach reach) { pill_->setMarkKey(reach); }
std::optional<QRect> RecordingPillAdapter::panelFrame() const { return pill_->panelFrame(); }
std::optional<QRect> RecordingPillAdapter::screenFrame() const { return pill_->screenFrame(); }
bool RecordingPillAdapter::hasContent() const { return pill_->hasContent(); }
void RecordingPillAdapter::setMeter(bool active, bool paused) { pill_->setMeter(active, paused); }

// ----- Record offer ------------------------------------------------------------------

RecordOfferAdapter::RecordOfferAdapter() : panel_(std::make_unique<RecordOfferPanel>()) {
    panel_->onAccept = forward(this, &RecordOfferAdapter::onAccept);
    panel_->onDecline = forward(this, &RecordOfferAdapter::onDecline);
}

RecordOfferAdapter::~RecordOfferAdapter() = default;

// Both times come from the caller. The adapter reads no clock, so the panel is given the
// controller's idea of now.
void RecordOfferAdapter::show(const MeetingContext& context, Time until, Time now) { panel_->show(context, until, now); }
void RecordOfferAdapter::close() { panel_->close(); }

// ----- Installation --------------------------------------------------------------------

void installRecordingSurfaces(AppParts& parts) {
    // Only factories are stored here; no window is made until one is called. Each call makes a new
    // adapter with its own surface and hands it to the caller.
    parts.statusWindow = [] { return std::make_unique<StatusWindowAdapter>(); };
    parts.pill = [] { return std::make_unique<RecordingPillAdapter>(); };
    parts.recordOffer = [] { return std::make_unique<RecordOfferAdapter>(); };
}

}  // namespace scribwell
