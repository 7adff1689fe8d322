#pragma once
// The views of one setup form, shared by its source files.
#include <QMargins>
#include <QPointer>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Settings/SetupForm.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace scribwell {

struct SetupForm::Views {
    QPointer<FlippedStackView> view;
    QLabel* configProblems = nullptr;
    AccessRow* launchRow = nullptr;
    AccessRow* micRow = nullptr;
    AccessRow* audioRow = nullptr;
    AccessRow* calendarRow = nullptr;
    AccessRow* accessibilityRow = nullptr;
    AccessRow* notificationsRow = nullptr;

    VeskSwitch* cloudSwitch = nullptr;
    QLabel* cloudStatus = nullptr;
    ChoiceGroup* providerCards = nullptr;
    VeskSecureField* cloudKey = nullptr;
    QLabel* cloudKeyStatus = nullptr;
    QWidget* keyLine = nullptr;
    QLabel* keyHelp = nullptr;
    VeskSwitch* localSwitch = nullptr;
    ChoiceGroup* localEngineCards = nullptr;
    std::map<std::string, VeskButton*> localDownloadButtons;
    QLabel* parakeetStatus = nullptr;
    QProgressBar* parakeetBar = nullptr;
    QWidget* modelList = nullptr;
    VeskButton* modelListToggle = nullptr;
    QLabel* modelState = nullptr;
    QLabel* modelWhy = nullptr;
    VeskButton* modelRetry = nullptr;
    QWidget* providerBlock = nullptr;
    QWidget* localOptionsBlock = nullptr;
    ChoiceGroup* transcriptionModes = nullptr;

    VeskPopUp* language = nullptr;
    QLabel* languageNote = nullptr;
    VeskSwitch* liveTranscription = nullptr;
    QLabel* liveStatus = nullptr;
    QLabel* liveMissing = nullptr;
    QLabel* liveDetail = nullptr;

    VeskSwitch* summariesOn = nullptr;
    ChoiceGroup* summaryCards = nullptr;
    VeskSegments* keyProvider = nullptr;
    VeskSecureField* summaryKey = nullptr;
    QLabel* summaryKeyStatus = nullptr;
    VeskField* summaryOpenAIBaseURL = nullptr;
    VeskField* summaryOpenAIModel = nullptr;
    VeskField* summaryOllamaBaseURL = nullptr;
    VeskField* summaryOllamaModel = nullptr;
    QWidget* summaryOpenAIOptions = nullptr;
    QWidget* summaryOpenAIBaseURLRow = nullptr;
    QPushButton* summaryKeyLink = nullptr;
    ChoiceGroup* summaryPlan = nullptr;
    QLabel* summaryLooking = nullptr;
    QWidget* summaryPlanBlock = nullptr;
    QWidget* otherSummaries = nullptr;
    QWidget* otherSummariesRow = nullptr;
    VeskButton* otherSummariesToggle = nullptr;
    // The wizard's Ollama option: what the server answered, and either its
    // install link or the button that chooses it.
    QLabel* ollamaOption = nullptr;
    QPushButton* ollamaInstall = nullptr;
    VeskButton* ollamaUse = nullptr;

    VeskPopUp* theme = nullptr;
    VeskPopUp* windowLanguage = nullptr;
    QLabel* windowLanguageNote = nullptr;
    QWidget* calendarList = nullptr;
    QLabel* recordingsPath = nullptr;
    QLabel* folderDetail = nullptr;
    VeskSwitch* keepAudio = nullptr;
    VeskSwitch* menuBarIcon = nullptr;
    VeskSwitch* dockIcon = nullptr;
    QLabel* noIconsNote = nullptr;
    VeskSwitch* autoRecord = nullptr;

    ChoiceGroup* recordingModes = nullptr;
    ChoiceGroup* dictationChoice = nullptr;
    QWidget* accessibilityBox = nullptr;

    QLabel* checkStatus = nullptr;
    QProgressBar* checkMeter = nullptr;
    QLabel* checkWords = nullptr;
    QLabel* checkTicks = nullptr;
};

// Short helpers of the form's sources.
// The form kit's secondary text, keeping the height of the lines it wraps
// onto at its width (the layouts here size a label by its hint).
QLabel* detailText(const QString& text, int lines, int width);
// A widget stacking `views` top to bottom, `spacing` apart, inside `margins`.
QWidget* column(const std::vector<QWidget*>& views, int spacing, QMargins margins = {});

}  // namespace scribwell
