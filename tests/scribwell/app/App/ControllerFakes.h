#pragma once
// Windows and outside services for the application controller's tests: each
// remembers what the controller asked of it. The recording road, the
// transcription queue, sweeps and the platform watchers stay real.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/app/App/AppParts.h"
#include "scribwell/windows/Surfaces/ImportStatusView.h"
#include "scribwell/windows/Surfaces/MediaImportService.h"
#include "scribwell/windows/Surfaces/MenuBarSurface.h"
#include "scribwell/windows/Surfaces/RecordingPillSurface.h"
#include "scribwell/windows/Surfaces/RecordingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SetupWindowSurface.h"
#include "scribwell/windows/Surfaces/StatusWindowSurface.h"

namespace controllertest {

using scribwell::SurfaceState;
namespace fs = std::filesystem;

struct FakeMenuBar final : scribwell::MenuBarSurface {
    SurfaceState state = SurfaceState::idle;
    std::optional<std::string> elapsed, transcription, problem;
    bool autoRecord = false, setupItem = true, updatesItem = true, visible = true, tray = true;
    bool trayAvailable() const override { return tray; }
    void update(SurfaceState s, const std::optional<std::string>& e) override { state = s, elapsed = e; }
    void updateAutoRecord(bool enabled, const std::optional<std::string>&) override { autoRecord = enabled; }
    void updateConfigProblem(const std::optional<std::string>& p) override { problem = p; }
    void feedbackWaiting(int) override {}
    void updateReady(const std::string&) override {}
    void setVisible(bool v) override { visible = v; }
    void showTranscription(const std::optional<std::string>& line) override { transcription = line; }
    void setSetupItemVisible(bool v) override { setupItem = v; }
    void setUpdatesItemVisible(bool v) override { updatesItem = v; }
    void setDictationItemsVisible(bool) override {}
};

struct FakeImportStatus final : scribwell::ImportStatusView {
    std::vector<scribwell::MediaImportUpdate> updates;
    std::vector<scribwell::MediaImportResult> outcomes;
    std::optional<std::string> note;
    bool noteShown = false;
    void update(const scribwell::MediaImportUpdate& u) override { updates.push_back(u); }
    void finish(const scribwell::MediaImportResult& r) override { outcomes.push_back(r); }
    void showNote(const std::optional<std::string>& n, bool) override { note = n, noteShown = true; }
    bool showingNote() const override { return noteShown; }
    void hideNote() override { noteShown = false; }
};

struct FakeStatusWindow final : scribwell::StatusWindowSurface {
    bool visible = false, liveChecked = false;
    std::optional<bool> inTaskbar;
    int fronts = 0;
    std::optional<std::string> trouble;
    SurfaceState state = SurfaceState::idle;
    FakeImportStatus status;
    void toggle(const std::optional<QRect>&) override { visible = !visible; }
    void update(SurfaceState s, const std::optional<std::string>&) override { state = s; }
    void updateLive(const scribwell::LiveTranscriptSnapshot&) override {}
    void updateAutoRecord(bool, const std::optional<std::string>&) override {}
    void updateHint() override {}
    void growToFitContent() override {}
    void updateSources(bool, bool) override {}
    void updateConfigProblem(const std::optional<std::string>&) override {}
    void updateTranscription(const std::optional<std::string>&) override {}
    void updateTranscriptionTrouble(const std::optional<std::string>& sentence) override { trouble = sentence; }
    void updateRoomWait(bool) override {}
    void setAutoRecordChecked(bool) override {}
    void setLiveChecked(bool on) override { liveChecked = on; }
    void setInTaskbar(bool on) override { inTaskbar = on; }
    bool isVisible() const override { return visible; }
    std::optional<QRect> frame() const override { return QRect(10, 10, 300, 400); }
    void orderFront(bool) override { visible = true, ++fronts; }
    void orderOut() override { visible = false; }
    scribwell::ImportStatusView& importStatus() override { return status; }
};

struct FakePill final : scribwell::RecordingPillSurface {
    bool shown = false;
    int flashes = 0;
    std::optional<scribwell::MarkKeyReach> markKey;
    void show(const std::optional<QRect>&) override { shown = true; }
    void hide() override { shown = false; }
    void flashMark() override { ++flashes; }
    void setMarkKey(scribwell::MarkKeyReach reach) override { markKey = reach; }
    std::optional<QRect> panelFrame() const override { return std::nullopt; }
    std::optional<QRect> screenFrame() const override { return std::nullopt; }
    bool hasContent() const override { return shown; }
    void setMeter(bool, bool) override {}
};

struct FakeRecordingsWindow final : scribwell::RecordingsWindowSurface {
    fs::path root;
    std::optional<fs::path> wanted;
    std::optional<Section> section;
    int reloads = 0;
    bool visible = false;
    FakeImportStatus status;
    void attachDictation(scribwell::DictationService*) override {}
    void reload() override { ++reloads; }
    void setRoot(const fs::path& r) override { root = r; }
    void showSection(Section s) override { section = s; }
    void setWanted(const fs::path& session) override { wanted = session; }
    bool isVisible() const override { return visible; }
    void bringFront() override { visible = true; }
    void recordingStateChanged() override {}
    void setUpdateReady(const std::optional<std::string>&) override {}
    void setTranscribing(const std::optional<std::string>&) override {}
    scribwell::ImportStatusView& importStatus() override { return status; }
};

struct FakeSetupWindow final : scribwell::SetupWindowSurface {
    int shows = 0;
    void reload() override {}
    void show() override { ++shows; }
};

// An import that holds each batch until the test releases it or it is
// cancelled; the first file of a batch becomes a session folder.
class FakeImport final : public scribwell::MediaImportService {
public:
    explicit FakeImport(fs::path root) : root_(std::move(root)) {}
    scribwell::MediaImportResult importFiles(const std::vector<scribwell::ImportRequest>& requests,
                                             const Progress& progress) override;
    void cancel() override;
    // Lets the batch in progress finish.
    void release();
    // Waits until a batch is being imported (true) or the time passed.
    bool waitForBatch(std::chrono::milliseconds limit);
    std::vector<std::vector<fs::path>> batches() const;

private:
    fs::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool inBatch_ = false, released_ = false, cancelled_ = false;
    std::vector<std::vector<fs::path>> batches_;
};

// A phone inbox that finds nothing and counts its passes.
struct FakeInbox final : scribwell::PhoneInboxService {
    std::atomic<int> passes{0};
    scribwell::PhoneInboxReport pass(const fs::path&, bool) override {
        ++passes;
        return {};
    }
    scribwell::MediaImportResult settle(const scribwell::MediaImportResult& result) override { return result; }
    void leaveUnsettledAlone() override {}
    std::optional<std::string> note(const scribwell::PhoneInboxReport&) override { return std::nullopt; }
};

// The frames in an audio file's header (a track the recorder keeps
// current); -1 when it can't be read.
int64_t framesIn(const fs::path& path);

}  // namespace controllertest
