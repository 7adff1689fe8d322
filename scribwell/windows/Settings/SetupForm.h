#pragma once
// The one form behind the settings window's Setup page and the first-run
// wizard: access rows, how sound becomes text, the live transcript,
// summaries, the general rows and the ten-second recording check. Every
// control writes its configuration key at once; every change notice
// refreshes the form from the file, so it always shows what is stored.
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Setup/SetupPermissions.h"
#include "scribwell/core/Setup/SetupProgress.h"
#include "scribwell/windows/Settings/SetupServices.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace scribwell {

class AccessRow;
class ChoiceCard;
class ChoiceGroup;
class FlippedStackView;
class VeskButton;
class VeskField;
class VeskPopUp;
class VeskSecureField;
class VeskSegments;
class VeskSwitch;

class SetupForm : public QObject {
    Q_OBJECT
public:
    enum class Layout { settings, wizard };
    struct CheckPhase {
        enum class Kind { ready, listening, waitingForModel, transcribing, finished };
        Kind kind = Kind::ready;
        bool worked = false;
        bool operator==(const CheckPhase& o) const {
            return kind == o.kind && (kind != Kind::finished || worked == o.worked);
        }
    };

    // Builds every view, wires it and refreshes it; `services` replace the
    // defaults before anything is read.
    explicit SetupForm(Layout layout, std::optional<SetupServices> services = std::nullopt,
                       QObject* parent = nullptr);
    ~SetupForm() override;

    std::function<bool()> isRecording;
    std::function<void()> onStateChange;
    std::function<void(bool)> onAudioWarningAnswer;
    SetupServices services;
    // The stores of the two verified models; tests point them elsewhere.
    WhisperModelStore whisperStore;
    GigaAMModelStore gigaAMStore;

    Layout layout() const { return layout_; }
    QWidget* view() const;
    const std::vector<QWidget*>& pages() const { return pages_; }
    QWidget* audioWarning() const { return audioWarning_; }

    // ----- Refresh ----------------------------------------------------------
    void refresh();
    // `refresh` plus the slower reads: the calendars and the summary tools.
    void reload();
    // The application became active again.
    void cameBack();
    bool showsConfigProblems = true;
    // Whether the windows would start in another language than the one in
    // force since launch, with `stored` as "interface_language".
    static bool windowLanguageWaitsForRestart(const std::string& stored);

    // ----- Snapshot and check -----------------------------------------------
    SetupProgress progress();
    void startCheck();
    void cancelCheck();
    CheckPhase checkPhase() const { return checkPhase_; }

    // ----- Access -----------------------------------------------------------
    std::optional<SetupPermissions::SystemAudioResult> systemAudio();
    std::vector<SetupProgress::Missing> accessOutstanding();
    // The wizard's grant flow; `done` runs on the main thread at its end.
    void grantAccess(std::function<void()> done);
    void testSystemAudio(std::function<void()> done = {});
    void startAtLogin();
    std::optional<SetupPermissions::State> calendarGrant;
    // What the wizard's "Allow" on the access page asks for next, in the
    // order one press walks them: the microphone, the test tone, the
    // calendar folder, the login item; nothing once all are settled.
    enum class NextGrant { none, microphone, systemAudio, calendar, loginItem };
    NextGrant nextGrant();
    // The calendar folder's state: the answer of this form's picker when it
    // was shown, else from the configured folder.
    SetupPermissions::State calendarState() const;
    // The picker for the calendar folder; a cancel leaves calendars off.
    void chooseCalendarFolder();

    // ----- Transcription ----------------------------------------------------
    std::string transcriptionMode();
    void transcriptionPageShown();
    // The wizard moves on from its transcription page: the mode it showed
    // is written down, so the automatic choice becomes the one the user saw.
    void transcriptionPageLeft();
    // `pressed`: asked for by a press of Download… (a card's, or the
    // wizard's beside its model line), whose failure is told as a failed
    // press (see `downloadPressed_`).
    void downloadLocalIfNeeded(const std::optional<std::string>& engine, bool pressed = false);
    bool localModelIsDownloading(const std::string& engine) const;
    // The chosen engine's model can be used (a file in place still to be
    // checked counts: it is checked before it is used).
    bool localModelIsDownloaded();
    // Where one engine's model stands, with the download that runs and what
    // the last attempt found.
    LocalModelStatus localModelStatus(const std::string& engine) const;
    bool anyLocalDownload() const;
    std::optional<std::string> pendingProvider() const { return pendingProvider_; }
    bool liveDownloading() const { return liveDownloading_; }
    void cancelDownloads();

    // ----- Summaries --------------------------------------------------------
    void detectTools(std::function<void()> done = {});
    // The wizard shows its summaries page: the tools and the local model
    // server are asked again (each time), and from now on the page may
    // choose the free server by itself, in plain view.
    void summaryPageShown();
    bool chosenSummaryIsMissing();
    bool summaryLooked() const { return summaryLooked_; }
    std::map<std::string, bool> summaryToolRuns() const { return summaryToolRuns_; }

    // ----- Dictation --------------------------------------------------------
    void turnDictationOn();
    bool dictationPending = false;
    bool dictationSettled = false;
    bool dictationGrantAsked = false;

    // The model download whose end dictation waits for.
    bool parakeetDownloading() const { return parakeetDownload_.has_value(); }

private:
    struct Views;
    void buildSettings();
    void buildWizard();
    void wireActions();
    void finishRows();

    // Rows and pages.
    QWidget* transcriptionRows();
    QWidget* providerRow();
    QWidget* languageRow();
    QWidget* liveTranscriptionRow();
    QWidget* summaryChoices();
    QWidget* summaryFieldRow(const QString& title, QWidget* field);
    QWidget* pickerRow(const QString& title, VeskPopUp* popUp);
    QWidget* themeRow();
    QWidget* windowLanguageRow();
    QWidget* folderRow();
    QWidget* keepAudioRow();
    QWidget* trayIconRow();
    QWidget* taskbarIconRow();
    QWidget* autoRecordRow();
    QWidget* wizardWelcome();
    QWidget* wizardAccess();
    QWidget* wizardTranscription();
    QWidget* wizardSummaries();
    QWidget* ollamaOptionRow();
    QWidget* wizardRecording();
    QWidget* wizardDictation();
    QWidget* wizardCheck();
    // Asks for the calendars; their switches show once they are read.
    void showCalendars();
    void showCalendars(const std::vector<CalendarChoice::Item>& items);

    // Handlers.
    void cloudToggled();
    void localToggled();
    void providerPicked(const QString& id);
    void localEnginePicked(const QString& id);
    void downloadLocalClicked(const QString& engine);
    void modePicked(const QString& id);
    void modelListToggled();
    void commitTranscription();
    void languageChanged();
    void liveTranscriptionToggled();
    void downloadLiveModel();
    void summariesToggled();
    void summaryCardPicked(const QString& id);
    void keyProviderChanged();
    void showKeyProvider();
    void serverFieldDone(const QString& key, VeskField* field);
    void saveCloudKey();
    void saveSummaryKey();
    void summaryPlanPicked(const QString& id);
    void otherSummariesToggled();
    // The wizard's Ollama option: the server that answered writes the summaries.
    void useOllama();
    void recordingModePicked(const QString& id);
    void dictationPicked(const QString& id);
    void themeChanged();
    void windowLanguageChanged();
    void iconsChanged();
    void autoRecordToggled();
    void keepAudioChanged();
    void calendarToggled(const std::string& id, bool on);
    void chooseFolder();
    void openLink(const QString& address);

    // Downloads.
    void downloadVerified(const std::string& engine);
    void downloadParakeetIfNeeded();
    void watchParakeetSize();
    void stopParakeetWatch();

    // Refresh steps.
    void refreshAccess();
    void refreshTranscription();
    void refreshModelState();
    void refreshLive(const Config::Object& reading);
    void refreshSummaries(const Config::Object& reading);
    void refreshGeneral(const Config::Object& reading);
    // The note under the icon switches, for the tray as the desktop shows it now.
    void showIconsNote(const Config::Object& reading);
    void refreshWizardSummaries();
    void refreshWizardDictation();
    void highlightNextGrant();

    // Check.
    void setCheckPhase(CheckPhase phase);
    void finishCheck(bool worked, const std::string& sentence);
    void checkAfterCapture(std::vector<float> samples);
    void checkWaitForModel(std::vector<float> samples);
    void checkTranscribe(std::vector<float> samples, const std::string& engine);

    void grantMicrophone(std::function<void()> done);
    void grantSystemAudio(std::function<void()> done);
    void grantRest(std::function<void()> done);

    bool providerHasKey(const std::string& provider) const;
    void focusKey(QWidget* field);

    Layout layout_;
    std::unique_ptr<Views> v_;
    std::vector<QWidget*> pages_;
    QWidget* audioWarning_ = nullptr;

    std::optional<std::string> pendingProvider_;
    // The provider whose pasted key was last answered for (refused, unreachable…).
    std::optional<std::string> cloudKeyAnswerFor_;
    std::string provider_ = "assemblyai";
    std::map<std::string, LocalModelStatus> localDownloadErrors_;
    // Set while a model file in place is being checked.
    std::optional<std::stop_source> modelCheck_;
    // An engine picked while its model was not here: chosen when it arrives.
    std::optional<std::string> engineAwaitingModel_;
    // The engine whose model was asked for last (a Download… pressed, a card
    // chosen): a failed download of it says under the cards why and what to do.
    std::optional<std::string> downloadAsked_;
    // That download was pressed for: in the wizard, its failure takes the
    // model line with what Settings says of a failed press (why, and what
    // to do), so that the press never goes unanswered.
    bool downloadPressed_ = false;
    void modelArrived(const std::string& engine);
    void checkSuppliedModel(const std::string& engine);
    // Set while a download runs; requesting a stop cancels it.
    std::optional<std::stop_source> whisperDownload_, gigaAMDownload_, parakeetDownload_, liveDownload_;
    bool liveDownloading_ = false;
    // The last attempt to switch the live transcript on found no model.
    bool liveRefused_ = false;
    QTimer* parakeetProgress_ = nullptr;

    std::map<std::string, bool> summaryToolRuns_;
    bool summaryLooked_ = false;
    // What the local model server offered at the last search; none when it did not answer.
    std::optional<std::vector<OllamaClient::Model>> summaryServed_;
    bool lookingForTools_ = false;
    // Asked for while a search ran: one more search follows it.
    bool lookAgain_ = false;
    // The local server address and model of the last search; a change asks again.
    std::optional<std::pair<std::string, std::string>> lookedAtServer_;
    bool summaryKeyOpen_ = false;
    bool summaryPlanSettled_ = false;
    bool summaryVeskyByPage_ = false;
    bool summaryPageSeen_ = false;

    // Counts the questions for the calendars: only the latest answer shows.
    uint64_t calendarsAsked_ = 0;
    int silentTones_ = 0;
    bool toneRefused_ = false;
    // Whether a notification service answered the last probe; none before one.
    std::optional<bool> notificationsAnswer_;
    void probeNotifications();
    bool systemAudioRead_ = false;
    std::optional<SetupPermissions::SystemAudioResult> systemAudio_;

    CheckPhase checkPhase_;
    std::optional<std::stop_source> checkTask_;
    int checkRun_ = 0;
    // The check run that asked for the chosen engine's model.
    int checkFetchedFor_ = 0;

    std::shared_ptr<void> configWatch_;
    // The desktop's tray, followed while the settings are open: the note
    // under the icon switches says whether the tray icon can show.
    std::shared_ptr<void> trayWatch_;
    std::vector<std::function<void()>> parakeetWaiters_;
};

}  // namespace scribwell
