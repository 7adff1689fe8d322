#pragma once
// The recordings window, the settings window, the setup wizard and the notes
// panel, each behind the interface the application controller drives, and
// the settings area's applier behind the controller's change reports. The
// adapters only translate.
#include <memory>

#include "scribwell/windows/Settings/SettingsApplier.h"
#include "scribwell/windows/Surfaces/RecordingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SettingsChange.h"
#include "scribwell/windows/Surfaces/SettingsWindowSurface.h"
#include "scribwell/windows/Surfaces/SetupWindowSurface.h"

namespace scribwell {

struct AppParts;
class DictationHistoryPage;
class ImportStatusAdapter;
class RecordingsWindow;
class SettingsWindow;
class SetupWindow;

class RecordingsWindowAdapter final : public RecordingsWindowSurface {
public:
    explicit RecordingsWindowAdapter(const std::filesystem::path& root);
    ~RecordingsWindowAdapter() override;

    void attachDictation(DictationService* dictation) override;
    void reload() override;
    void setRoot(const std::filesystem::path& root) override;
    void showSection(Section section) override;
    void setWanted(const std::filesystem::path& session) override;
    bool isVisible() const override;
    void bringFront() override;
    void recordingStateChanged() override;
    void setUpdateReady(const std::optional<std::string>& version) override;
    void setTranscribing(const std::optional<std::string>& session) override;
    void setWaitingForRoom(bool waits) override;
    ImportStatusView& importStatus() override;

    RecordingsWindow& window() const { return *window_; }
    DictationHistoryPage* dictationPage() const { return dictationPage_; }

private:
    DictationHistoryPage* dictationPage_ = nullptr;  // made with the window, owned by it
    std::unique_ptr<RecordingsWindow> window_;
    std::unique_ptr<ImportStatusAdapter> importStatus_;
};

class SettingsWindowAdapter final : public SettingsWindowSurface {
public:
    SettingsWindowAdapter();
    ~SettingsWindowAdapter() override;

    void attachDictation(DictationService* dictation) override;
    void show() override;

    SettingsWindow& window() const { return *window_; }

private:
    std::unique_ptr<SettingsWindow> window_;
};

class SetupWindowAdapter final : public SetupWindowSurface {
public:
    SetupWindowAdapter();
    ~SetupWindowAdapter() override;

    void reload() override;
    void show() override;

    SetupWindow& window() const { return *window_; }

private:
    std::unique_ptr<SetupWindow> window_;
};

// The controller's form of one change the settings applier reports.
SettingsChange settingsChange(const SettingsApplier::Change& change);

// Installs the recordings window (with the meeting companion's Markdown,
// upcoming-meeting rows and briefs, and the dictation history), the notes
// panel with its mark key, the settings window, the setup wizard and the
// settings applier, and gives the settings area the application's login item.
void installLibrarySurfaces(AppParts& parts);

}  // namespace scribwell
