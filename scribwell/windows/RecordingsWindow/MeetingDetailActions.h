#pragma once
// What the user does with one meeting in the recordings window: finish its
// processing, transcribe it again, open, reveal and delete it, the summary
// bar (templates, rebuild, earlier summaries, editing), the speakers and
// their names, the conversation and notes texts with their links, the
// recording list's rows and menu, export and share, send again and the
// delivery set-up, and replacing a word. Installed into the window's
// `MeetingActions`; everything that changes a session goes through the
// services the command line and the pipeline use (claims, the session
// record, transcript versions, the post-processor).
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scribwell/core/LLM/SummaryTemplates.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"
#include "scribwell/windows/RecordingsWindow/RowTable.h"

class QMenu;
class QUrl;
class QWidget;

namespace scribwell {

class RecordingsWindow;

class MeetingDetailActions : public QObject {
    Q_OBJECT
public:
    using Item = SessionInventory::Item;
    using Path = std::filesystem::path;

    // Fills in `window.actions`; the object lives as long as the window.
    static MeetingDetailActions* install(RecordingsWindow& window);
    explicit MeetingDetailActions(RecordingsWindow& window);
    // Waits for running tasks (finish, rebuild, send again).
    ~MeetingDetailActions() override;

    // ----- Dialogs: modal by default; tests replace them ----------------------------
    // A question with a confirming button and Cancel; true when confirmed.
    std::function<bool(const QString& message, const QString& informative, const QString& confirm)> confirm;
    struct TemplateAnswer {
        std::optional<std::pair<std::string, std::string>> saved;  // title, instructions
        bool remove = false;
    };
    std::function<std::optional<TemplateAnswer>(const std::string& title, const std::string& text, bool deletable)>
        askForTemplate;
    // The wrong word and the right one.
    std::function<std::optional<std::pair<std::string, std::string>>()> askForReplacement;
    // The delivery form, starting from what is configured.
    struct DeliveryStart {
        std::string webhook, telegramChat, notionPage;
        bool telegramKeySaved = false, notionKeySaved = false, includeTranscript = false;
    };
    std::function<std::optional<MeetingRules::DeliveryForm>(const DeliveryStart&)> askForDelivery;
    // Where to save an export; the proposed file name is given.
    std::function<std::optional<Path>(const std::string& fileName)> askWhereToSave;
    // The speaker's name: the current one and the placeholder.
    std::function<std::optional<std::string>(const std::string& current, const std::string& placeholder)>
        askForSpeakerName;

    // ----- The actions ------------------------------------------------------------------
    void finishClicked();
    void retranscribeWithEngine(const std::optional<std::string>& engine);
    void inlineRetranscribeClicked(int row);
    void openTranscriptClicked();
    void openFolderClicked();
    void deleteClicked();
    void updateButtons();

    void updateSummaryBar(const std::optional<Item>& item);
    std::optional<SummaryTemplates::Template> pickedTemplate() const;
    void templatePicked(int index);
    void historyPicked(int index);
    void rebuildClicked();
    void restoreClicked();
    void editSummaryClicked();
    void cancelEditClicked();

    QWidget* speakerRow(const SessionInventory::Sample& sample, const Path& dir);
    void nameEdited(const Path& dir, const std::string& label, const std::string& name);
    void askForName(const std::string& label);
    void linkClicked(const QUrl& link);

    RowTable::Row listRow(const Item& item, int row);
    void menuWillOpen(QMenu& menu, int row);

    // The share menu, made anew on every click.
    QMenu* shareMenu();
    void copyExport(bool withTranscript);
    void saveMarkdown();
    void savePDF();
    void sendExport();
    void sendAgainClicked();
    void setUpDeliveryClicked();
    void replaceWordClicked();

    // No task of the open meeting runs.
    bool idle() const;

private:
    // Says a later failure in the meeting's alert, while this lives.
    std::function<void(const std::string&)> sayingAbout(const Item& item);
    void confirmRetranscription(const std::optional<std::string>& engine);
    void installChatSources();
    // Runs `work` off the main thread, then what it returns on the main
    // thread while the window exists; `working` tasks count for `idle`.
    void runTask(std::function<std::function<void()>()> work);
    // A thread of this object's, joined when the object goes; finished ones are let go.
    void spawn(std::function<void()> body);
    bool defaultConfirm(const QString& message, const QString& informative, const QString& confirmTitle);
    std::optional<TemplateAnswer> defaultTemplateDialog(const std::string& title, const std::string& text, bool deletable);
    std::optional<std::pair<std::string, std::string>> defaultReplacementDialog();
    std::optional<MeetingRules::DeliveryForm> defaultDeliveryDialog(const DeliveryStart& start);
    std::optional<Path> defaultSaveDialog(const std::string& fileName);
    std::optional<std::string> defaultSpeakerDialog(const std::string& current, const std::string& placeholder);

    RecordingsWindow& window_;
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Task> tasks_;
    int running_ = 0;
};

}  // namespace scribwell
