#pragma once
// The recordings window: the library browser. A sidebar (sections, search,
// record button, footer), a list column with the small month calendar and
// the recording list or the folder tree, and a page area showing the home
// page, a folder page, the dictation history, the ask page or one meeting's
// detail. The library is scanned off the main thread and the list fills as
// the scan goes. One object per process; closing the window only hides it.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Sessions/RecordingFilter.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/windows/RecordingsWindow/MeetingActions.h"
#include "scribwell/windows/RecordingsWindow/RecordingsSidebar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindowPieces.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QTextBrowser;
class QVBoxLayout;
class QWidget;
class QHBoxLayout;

namespace scribwell {

class AppMenuButton;
class ChatPane;
class MediaImportStatusView;
class ProcessingSteps;
class RecordingPlayerBar;
class RecordingsFolderPage;
class RecordingsHomePage;
class RecordingsTree;
class RootWatch;
class RowTable;
class VeskButton;
class VeskMiniMonth;
class VeskPopUp;
class VeskSegments;
class VeskSplitView;

class RecordingsWindow : public QObject {
    Q_OBJECT
public:
    using Item = SessionInventory::Item;
    using Section = RecordingsSidebar::Section;
    using Version = TranscriptVersions::Version;
    using Path = std::filesystem::path;

    static constexpr const char* frameKey = "scribwell.recordings";
    static constexpr const char* sectionsKey = "scribwell.recordings.sections";
    // The re-transcription engines of the list's menu, in order: key and title.
    static const std::vector<std::pair<std::string, std::string>>& retranscriptionEngines();

    // Builds the window and starts reading the library; does not show it.
    explicit RecordingsWindow(const Path& root, RecordingsWindowPieces pieces = {}, QObject* parent = nullptr);
    ~RecordingsWindow() override;

    // ----- Set by the application controller --------------------------------
    std::function<void(const std::vector<Path>&)> onImportFiles;
    std::function<void()> onCancelImport;
    std::function<void()> onChooseImport;
    std::function<void()> onToggleRecording;
    std::function<void()> onUpdate;
    std::function<void()> onFeedback;
    // The footer's own menu: Settings…, About and Quit, also where no tray
    // shows the tray's menu.
    std::function<void()> onShowSettings;
    std::function<void()> onShowAbout;
    std::function<void()> onQuit;
    std::function<void(const Path&)> onRetranscribe;
    // Whether a recording runs; the player bar asks the same.
    void setIsRecording(std::function<bool()> answer);
    bool isRecording() const { return isRecording_ && isRecording_(); }
    std::optional<std::string> updateVersion;
    void setUpdateReady(const std::optional<std::string>& version);
    // The session being transcribed now (shared by every list of the window).
    static void setTranscribing(const std::optional<std::string>& session);
    // Whether a recording waits for room on the disk, its audio in memory:
    // a window with no recording to list says so instead of "none yet"
    // (one that has stopped is listed, as its folder tells it).
    static void setWaitingForRoom(bool waits);
    // A recording started or ended: the record button follows, playback
    // stops while recording, the player's controls are refreshed.
    void recordingStateChanged();

    // The handlers of the meeting actions; see MeetingActions.
    MeetingActions actions;
    // The next calendar meetings of the home page. By default those read
    // last: the calendar is read again off the window thread, and the home
    // page shows what comes back.
    std::function<std::vector<UpcomingMeeting>()> upcomingMeetings;

    // ----- The library and the place shown ------------------------------------
    void setRoot(const Path& root);
    // Scans the library again, off the main thread; returns at once.
    void reload();
    void updatePlace();
    void open(const Item& item);
    // Shows `section` with no meeting open.
    void showSection(Section section);
    // Opens that session at the next scan's result.
    void setWanted(const Path& session) { wanted = session; }
    std::optional<std::string> askForNewFolder();
    std::shared_ptr<QMenu> folderMenu(const std::string& path);

    std::optional<Item> selected() const;
    std::optional<Version> selectedVersion() const;
    std::optional<Path> artifactDirectory() const;

    // ----- The meeting detail -----------------------------------------------------
    void showDetail();
    void versionSelected(int index);
    void pageSwitched(int index);

    // ----- Crumbs, folder page, ask scope, home view, mini month ------------------
    void drawCrumbs();
    void drawFolderPage();
    void updateAskScope();
    void crumbClicked(int tag);
    void homeViewSwitched(int segment);
    void miniMonthPicked(SystemTime day);

    // ----- Folders ------------------------------------------------------------------
    QMenu* folderTemplateItem(const std::string& path);
    void folderTemplateChosen(const std::string& path, const std::string& templateId);
    void newInsideChosen(const std::string& path);
    void askToRename(const std::string& path);
    void askToDelete(const std::string& path);
    void updateProjectPicker(const std::optional<Item>& item);
    void projectPicked(int index);
    void moveToProjectChosen(const std::optional<std::string>& path);
    // Files the meeting into the folder at `path` (none: no folder); says so
    // when its record can't be changed.
    void fileMeeting(const Item& item, const std::optional<std::string>& path);
    // Stores a summary edit in progress; false when it could not be stored,
    // in which case the edit stays open and the user is told.
    bool commitSummaryEdit();
    // The summary view becomes a plain editor of `markdown`, bound to `dir`.
    void beginSummaryEdit(const Path& dir, const QString& markdown);
    void endSummaryEdit();

    // ----- Small dialogs and builders shared with the meeting actions ----------------
    // The one alert about a meeting: titled with its title (else its folder
    // name), the text, and "OK".
    void say(const std::string& text, const Item& item);
    // The alert when the folders could not be changed: titled "Folders".
    void sayAboutFolders(const std::string& text);
    void showAlert(const QString& title, const std::string& text);
    // Shows an alert; tests replace it to read what the window says.
    std::function<void(const QString& title, const QString& text)> alert;
    // A modal prompt for one name; none when cancelled.
    std::optional<std::string> askForName(const QString& title, const QString& current, const QString& confirm);
    static QWidget* withBar(QWidget* bar, QWidget* content);
    static QLabel* fieldLabel(const QString& text);
    VeskButton* speakerChip(const QString& title);
    // Markdown into one of the preview texts.
    void renderMarkdown(QTextBrowser* view, const std::string& markdown);

    // ----- The library buttons ----------------------------------------------------------
    void chooseImportClicked();
    void openRootClicked();
    void feedbackClicked();
    void checkUpdatesClicked();

    // ----- The window -------------------------------------------------------------------------
    bool isVisible() const;
    void bringFront();
    MediaImportStatusView& importStatus() const { return *importStatus_; }

    // ----- State (the fields the window's Parts share) --------------------------------------
    Path root;
    Section section = Section::library;
    RecordingFilter::Scope folder = RecordingFilter::Scope::all();
    bool recordingOpen = false;
    bool refilling = false;
    bool working = false;
    RecordingFilter filter;
    std::vector<Item> everything;
    std::vector<Item> items;
    std::optional<Path> wanted;
    int scans = 0;
    // The scan whose result is still awaited (0: none).
    int scanning = 0;
    std::vector<std::function<void()>> crumbGoes;
    int crumbsLeading = 24;
    std::vector<Version> versions;
    std::optional<Path> versionSession;
    std::optional<std::string> versionKey;
    std::optional<Path> editingSummary;
    std::optional<Path> templateListSession;

    // ----- Views ---------------------------------------------------------------------------
    QWidget* panel = nullptr;
    RowTable* table = nullptr;
    QMenu* retranscriptionMenu = nullptr;
    RecordingsSidebar* sidebar = nullptr;
    RecordingsHomePage* homePage = nullptr;
    RecordingsFolderPage* folderPage = nullptr;
    QWidget* dictationPage = nullptr;
    RecordingsTree* tree = nullptr;
    VeskMiniMonth* miniMonth = nullptr;
    VeskSegments* viewSwitch = nullptr;
    QWidget* crumbs = nullptr;
    QWidget* secondary = nullptr;
    QWidget* detailPage = nullptr;
    VeskSplitView* outerSplit = nullptr;
    VeskSplitView* innerSplit = nullptr;
    QLabel* rootPath = nullptr;
    ChatPane* recordingChat = nullptr;
    ChatPane* askPage = nullptr;
    VeskPopUp* askScope = nullptr;
    // The meeting detail.
    QLabel* detailTitle = nullptr;
    QLabel* detailDate = nullptr;
    VeskPopUp* projectPicker = nullptr;
    QWidget* speakerChips = nullptr;
    RecordingPlayerBar* player = nullptr;
    QLabel* noAudioNote = nullptr;
    QLabel* notice = nullptr;
    VeskPopUp* versionSelector = nullptr;
    ProcessingSteps* processingSteps = nullptr;
    VeskSegments* pageSwitch = nullptr;
    QStackedWidget* detailTabs = nullptr;
    QTextBrowser* summaryText = nullptr;
    QTextBrowser* transcriptText = nullptr;
    QTextBrowser* notesText = nullptr;
    QWidget* summaryBar = nullptr;
    VeskPopUp* templatePicker = nullptr;
    VeskPopUp* historyPicker = nullptr;
    QLabel* openingLabel = nullptr;
    QWidget* speakersStack = nullptr;
    QLabel* busyLabel = nullptr;
    VeskButton* finishButton = nullptr;
    VeskButton* retranscribeButton = nullptr;
    VeskButton* openTranscriptButton = nullptr;
    VeskButton* openFolderButton = nullptr;
    VeskButton* deleteButton = nullptr;
    VeskButton* rebuildButton = nullptr;
    VeskButton* restoreButton = nullptr;
    VeskButton* editSummaryButton = nullptr;
    VeskButton* cancelEditButton = nullptr;
    VeskButton* shareButton = nullptr;
    VeskButton* replaceWordButton = nullptr;
    VeskButton* importButton = nullptr;
    VeskButton* openRootButton = nullptr;
    VeskButton* feedbackButton = nullptr;
    VeskButton* checkUpdatesButton = nullptr;
    AppMenuButton* appMenu = nullptr;

    // The list column's rows (the meeting actions' rows, else plain ones).
    void refillTable();
    // After a scan: the place follows the open meeting (shown as `before`
    // the scan) into the folder it moved to, and when no meeting is left to
    // open (`scanComplete`), the place's page shows.
    void followOpenMeeting(const std::optional<Item>& before, bool scanComplete);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Scan;
    void buildTable();
    QWidget* buildLayout();
    QWidget* buildDetailPage();
    QWidget* buildSummaryBar();
    QWidget* buildTranscriptBar();
    void buildAskPage();
    void show(std::vector<Item> all, std::optional<std::vector<Item>> filtered, bool complete);
    void finishScan();
    void listSelectionChanged(int row);
    void fallbackButtons();
    // The header's date line; its length is the one the player plays.
    void showDate(const std::optional<Item>& item);
    void wireAction(VeskButton* button, std::function<void()> MeetingActions::*handler);
    void saveFrame();
    void restoreFrame();
    void placeCrumbs();
    void setVisibleSafely(QWidget* view, bool visible);
    void readUpcoming(bool runsAsApplication);
    void upcomingRead(std::vector<UpcomingMeeting> meetings);

    RecordingsWindowPieces pieces_;
    std::vector<UpcomingMeeting> upcoming_;
    bool readingUpcoming_ = false;
    std::function<bool()> isRecording_;
    MediaImportStatusView* importStatus_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QWidget* topBar_ = nullptr;
    QHBoxLayout* crumbRow_ = nullptr;
    QVBoxLayout* speakersLayout_ = nullptr;
    QHBoxLayout* chipsLayout_ = nullptr;
    std::function<void()> reloadDictation_;
    ConfigWatch::Token configWatch_;
    std::vector<std::shared_ptr<Scan>> runningScans_;
    // Folders arriving in or leaving the root; a change seen while the
    // window is hidden is read when it shows.
    RootWatch* rootWatch_ = nullptr;
    bool rootChanged_ = false;
    // The scan and meeting the detail was last drawn for, and whether a
    // later batch of that scan left it to the scan's end.
    int detailScan_ = 0;
    std::optional<Path> detailDir_;
    bool detailDeferred_ = false;
    // The running scan's latest result, held back while it does not reach
    // the open meeting yet.
    struct HeldResult {
        std::vector<Item> all;
        std::optional<std::vector<Item>> filtered;
    };
    std::optional<HeldResult> held_;
};

}  // namespace scribwell
