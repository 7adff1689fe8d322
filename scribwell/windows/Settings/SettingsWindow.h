#pragma once
// The settings window: a page switch over Setup (the setup form and what
// setup still misses), Advanced (every other setting, generated from the
// settings schema, and the models kept on disk) and Dictation; a footer with
// the configuration's problems, the restart notice, settings this version
// does not read, and the configuration file's path.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/ModelStorage/ModelStorage.h"
#include "scribwell/windows/Settings/SetupForm.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace scribwell {

class DictationController;
class DictationSettingsPane;
class VeskSegments;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(std::optional<SetupServices> services = std::nullopt, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    std::function<bool()> isRecording;
    // The dictation page's "history" link.
    std::function<void()> onShowHistory;
    // The dictation page shows this controller's status (none: not attached).
    void attachDictation(DictationController* controller);
    DictationSettingsPane& dictationPane() { return *dictationPane_; }
    // Asks before deleting a model (title, text): true to go on. Tests answer it.
    std::function<bool(const QString& title, const QString& text)> confirm;
    // Tells of a failure (title, text).
    std::function<void(const QString& title, const QString& text)> tell;

    SetupForm& setup() { return *setup_; }
    // Reloads the setup page and brings the window forward.
    void present();
    void refresh();
    // "Reveal config": the configuration file selected in the file manager,
    // or the folder that will hold it while there is none.
    void revealConfig();
    void choosePage(int index);
    int page() const;

    // The models store; tests point it at folders of their own.
    ModelStorage modelStorage;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row;
    QWidget* advancedForm();
    QWidget* dictationPage();
    QWidget* makeRow(const SettingsSchema::Entry& entry);
    void commit(size_t row);
    void fillRows();
    void refreshPhoneInbox();
    void refreshModels();
    void deleteModel(size_t index);
    void writeOutstanding();
    // Hands the words of a failure to show something to `tell` (or an
    // alert), titled `title`, while this window lives.
    std::function<void(const std::string&)> tellingFailure(const QString& title);

    std::unique_ptr<SetupForm> setup_;
    std::unique_ptr<DictationSettingsPane> dictationPane_;
    VeskSegments* pageSwitch_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<std::unique_ptr<Row>> rows_;
    QVBoxLayout* modelsBox_ = nullptr;
    QLabel* modelsTotal_ = nullptr;
    std::vector<ModelStorage::Model> shownModels_;
    QLabel* outstanding_ = nullptr;
    QLabel* restartNotice_ = nullptr;
    QLabel* strayKeys_ = nullptr;
    QLabel* configProblems_ = nullptr;
    QLabel* phoneInboxState_ = nullptr;
    QWidget* phoneInboxLine_ = nullptr;
    std::shared_ptr<void> configWatch_;
    int phoneInboxRun_ = 0;
};

}  // namespace scribwell
