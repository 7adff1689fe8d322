#pragma once
// The status window, the recording pill, the record-offer panel and the
// import status line, each behind the interface the application controller
// drives. The adapters only translate: every decision stays with the
// controller, every drawing with the surface.
#include <memory>

#include "scribwell/windows/RecordingSurfaces/LiveTranscript.h"
#include "scribwell/windows/Surfaces/ImportStatusView.h"
#include "scribwell/windows/Surfaces/RecordOfferSurface.h"
#include "scribwell/windows/Surfaces/RecordingPillSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"

namespace scribwell {

struct AppParts;
class MediaImportStatusView;
class RecordOfferPanel;
class RecordingPill;
class StatusWindow;

// The import line of a window; the window owns the view.
class ImportStatusAdapter final : public ImportStatusView {
public:
    explicit ImportStatusAdapter(MediaImportStatusView& view) : view_(view) {}
    void update(const MediaImportUpdate& update) override;
    void finish(const MediaImportResult& outcome) override;
    void showNote(const std::optional<std::string>& note, bool working) override;
    bool showingNote() const override;
    void hideNote() override;

private:
    MediaImportStatusView& view_;
};

class StatusWindowAdapter final : public StatusWindowSurface {
public:
    StatusWindowAdapter();
    ~StatusWindowAdapter() override;

    void toggle(const std::optional<QRect>& below) override;
    void update(SurfaceState state, const std::optional<std::string>& elapsed) override;
    void updateLive(const LiveTranscriptSnapshot& snapshot) override;
    void updateAutoRecord(bool enabled, const std::optional<std::string>& decision) override;
    void updateHint() override;
    void growToFitContent() override;
    void updateSources(bool mic, bool system) override;
    void updateConfigProblem(const std::optional<std::string>& headline) override;
    void updateTranscription(const std::optional<std::string>& line) override;
    void updateTranscriptionTrouble(const std::optional<std::string>& sentence) override;
    void updateRoomWait(bool waits) override;
    void setAutoRecordChecked(bool on) override;
    void setLiveChecked(bool on) override;
    void setInTaskbar(bool on) override;
    bool isVisible() const override;
    std::optional<QRect> frame() const override;
    void orderFront(bool makeKey) override;
    void orderOut() override;
    ImportStatusView& importStatus() override { return *importStatus_; }

    StatusWindow& window() const { return *window_; }

    // The live transcription's snapshot as the window shows it.
    static LiveTranscript::Snapshot snapshot(const LiveTranscriptSnapshot& from);

private:
    std::unique_ptr<StatusWindow> window_;
    std::unique_ptr<ImportStatusAdapter> importStatus_;
};

class RecordingPillAdapter final : public RecordingPillSurface {
public:
    RecordingPillAdapter();
    ~RecordingPillAdapter() override;

    void show(const std::optional<QRect>& from) override;
    void hide() override;
    void flashMark() override;
    void setMarkKey(MarkKeyReach reach) override;
    std::optional<QRect> panelFrame() const override;
    std::optional<QRect> screenFrame() const override;
    bool hasContent() const override;
    void setMeter(bool active, bool paused) override;

    RecordingPill& pill() const { return *pill_; }

private:
    std::unique_ptr<RecordingPill> pill_;
};

class RecordOfferAdapter final : public RecordOfferSurface {
public:
    RecordOfferAdapter();
    ~RecordOfferAdapter() override;

    void show(const MeetingContext& context, Time until, Time now) override;
    void close() override;

    RecordOfferPanel& panel() const { return *panel_; }

private:
    std::unique_ptr<RecordOfferPanel> panel_;
};

// Installs the status window, the pill and the offer panel.
void installRecordingSurfaces(AppParts& parts);

}  // namespace scribwell
