// The wizard's own pages of the setup form, and the ten-second recording
// check.
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>


#include "platform/dispatch/Tasks.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Dictation/DictationKey.h"
#include "scribwell/core/RecordingCheck/RecordingCheck.h"
#include "scribwell/core/Setup/DictationModelChoice.h"
#include "scribwell/core/Setup/SetupSelection.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Settings/Background.h"
#include "scribwell/windows/Settings/SetupForm.h"
#include "scribwell/windows/Settings/SetupFormViews.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
using State = SetupPermissions::State;

namespace {
// Builds a row that carries a title and nothing else; the welcome list needs neither detail text
// nor a control at the end.
QWidget* titled(const QString& title) {
    auto* label = new QLabel(title);
    label->setFont(SetupLayout::titleFont());
    return SetupLayout::row(nullptr, std::nullopt, label, nullptr, {});
}

// Named as the dictation pane names it.
std::string dictationKeyTitle() { return DictationKey::configured(Config::dictationKeyText()).title(); }
}  // namespace

// One line for each step that follows, in their order.
QWidget* SetupForm::wizardWelcome() {
    // The page is fixed text with no state behind it. The 10 put into the last line has to agree
    // with the 10 that SetupServices::defaults passes to RecordingCheck::capture, since nothing
    // links the two numbers.
    return SetupLayout::box({titled(localisedQString("Permissions to record", "Разрешения для записи")),
                             titled(localisedQString("Transcription, usually without choosing anything",
                                        "Расшифровка, обычно без единого выбора")),
                             titled(localisedQString("Summaries", "Саммари")),
                             titled(localisedQString("When to start recording", "Когда начинать запись")),
                             titled(localisedQString("Dictation, if you want it", "Диктовка, если нужна")),
                             titled(localisedQString("A check on %1 seconds of your voice", "Проверка на %1 секундах вашего голоса")
                                        .arg(10))});
}

// Arranges rows that v_ already holds into a required and an optional section; only the warning
// and its two buttons are made here. The buttons change nothing themselves: they report through
// onAudioWarningAnswer, with false for going back and true for continuing without system audio.
QWidget* SetupForm::wizardAccess() {
    auto& v = *v_;
    auto* toRecord = SetupLayout::section(localisedQString("To record", "Для записи"), nullptr, SetupLayout::box({v.micRow, v.audioRow}));
    auto* optional = SetupLayout::section(localisedQString("Optional", "По желанию"), nullptr,
                                          SetupLayout::box({v.calendarRow, v.launchRow, v.notificationsRow}));
    auto* warning = detailText(localisedQString("Without system audio only your own voice is recorded. Nobody else will be "
                                            "in the recording.",
                                            "Без звука системы записывается только ваш голос. Собеседников в записи "
                                            "не будет."),
                                        2, 520);
    BrandAppearance::tintText(warning, Tone(Brand::warning));
    auto* back = new VeskButton(localisedQString("Go back", "Вернуться"), VeskButton::Kind::secondary, VeskButton::Size::small);
    back->setObjectName(QStringLiteral("access.warning.back"));
    auto* onward = new VeskButton(localisedQString("Continue anyway", "Продолжить так"), VeskButton::Kind::ghost,
                                  VeskButton::Size::small);
    onward->setObjectName(QStringLiteral("access.warning.continue"));
    // The callback is looked up at the click, so it may be set after the page is built, and a
    // click does nothing while it is empty.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onAudioWarningAnswer) onAudioWarningAnswer(false);
    });
    connect(onward, &QAbstractButton::clicked, this, [this] {
        if (onAudioWarningAnswer) onAudioWarningAnswer(true);
    });
    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    bl->addWidget(back);
    bl->addWidget(onward);
    bl->addStretch(1);
    // Kept in a member because the warning is part of the page from the start but hidden; building
    // the page doesn't show it.
    audioWarning_ = column({warning, buttons}, 8);
    audioWarning_->setObjectName(QStringLiteral("access.warning"));
    audioWarning_->hide();
    return SetupLayout::group({toRecord, optional, audioWarning_}, 30);
}

// Puts the two mode cards above the provider and local option blocks. Those blocks are taken from
// v_, not made here, so they must exist before this page is built; if either is missing the result
// is an empty widget.
QWidget* SetupForm::wizardTranscription() {
    auto& v = *v_;
    if (!v.providerBlock || !v.localOptionsBlock) return new QWidget;
    auto* local = new ChoiceCard(QStringLiteral("local"), localisedQString("On this computer · recommended", "На этом компьютере · рекомендуем"),
                                 localisedQString("Free. The audio goes nowhere and it works offline. The transcript shows you and "
                                     "everyone else as “me” and “them”.",
                                     "Бесплатно. Звук никуда не уходит, работает без сети. В расшифровке вы и все "
                                     "остальные — «я» и «они»."),
                                 {}, false);
    auto* cloud = new ChoiceCard(QStringLiteral("cloud"), localisedQString("In the cloud", "В облаке"),
                                 localisedQString("Tells each speaker apart. The audio goes to the provider. About $0.23 an hour, and "
                                     "it needs a key.",
                                     "Различает каждого говорящего. Звук уходит провайдеру. Около $0,23 в час, нужен "
                                     "ключ."),
                                 {}, false);
    local->setObjectName(QStringLiteral("transcription.mode.local"));
    cloud->setObjectName(QStringLiteral("transcription.mode.cloud"));
    // The card ids reach modePicked just as they are written above. The recording check also
    // compares transcriptionMode() with "cloud", so renaming an id means following it through the
    // mode code.
    v.transcriptionModes->adopt({local, cloud});
    // A QPointer turns null when the form is destroyed, so a callback that outlives the form does
    // nothing instead of reaching a dead object.
    QPointer<SetupForm> self(this);
    v.transcriptionModes->onChange = [self](const QString& id) {
        if (self) self->modePicked(id);
    };
    auto* cards = new QWidget;
    auto* cl = new QHBoxLayout(cards);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(12);
    cl->addWidget(local, 1);
    cl->addWidget(cloud, 1);
    // A widget has one parent at a time. Both blocks leave the one they had, if any, before the
    // column below places them on this page, and have no parent to delete them in between.
    v.providerBlock->setParent(nullptr);
    v.localOptionsBlock->setParent(nullptr);
    return SetupLayout::box({column({cards}, 0, QMargins(14, 14, 14, 14)),
                             column({v.providerBlock, v.localOptionsBlock}, 0, QMargins(0, 13, 0, 0))});
}

// Builds the three ways to start a recording. Each id begins with "record.", which
// recordingModePicked cuts off. The 20 and 45 seconds are only words on the cards, so changing
// them here doesn't change how long an offer stays or which calls are kept.
QWidget* SetupForm::wizardRecording() {
    auto& v = *v_;
    auto* ask = new ChoiceCard(QStringLiteral("record.ask"),
                               localisedQString("Ask when a call starts · recommended", "Спрашивать, когда начнётся звонок · рекомендуем"),
                               localisedQString("An offer to record appears at the top right for %1 seconds. Not pressed, the call "
                                   "isn't recorded.",
                                   "Справа вверху появится предложение записать, на %1 секунд. Не нажали, значит "
                                   "звонок не записывается.")
                                   .arg(20),
                               {}, false);
    auto* automatic = new ChoiceCard(QStringLiteral("record.auto"), localisedQString("Record straight away", "Записывать сразу"),
                                     localisedQString("Without asking, and stopping when the call does. A call shorter than 45 "
                                         "seconds is thrown away.",
                                         "Без вопросов, и заканчивать вместе со звонком. Звонок короче 45 секунд не "
                                         "сохраняется."),
                                     {}, false);
    auto* manual = new ChoiceCard(QStringLiteral("record.manual"), localisedQString("Only when I press the button", "Только вручную"),
                                  localisedQString("The button is in the tray menu and in the window.",
                                      "Кнопка — в меню трея и в окне."),
                                  {}, false);
    for (auto* c : {ask, automatic, manual}) c->setObjectName(c->id());
    v.recordingModes->adopt({ask, automatic, manual});
    QPointer<SetupForm> self(this);
    v.recordingModes->onChange = [self](const QString& id) {
        if (self) self->recordingModePicked(id);
    };
    return column({ask, automatic, manual}, 12);
}

// Turns the picked card into two settings. Each branch writes both keys, so nothing is left from
// an earlier pick: going from "auto" to "manual", the false stored for autoRecordAskFirst is
// replaced by std::nullopt.
void SetupForm::recordingModePicked(const QString& id) {
    // Removes the prefix by length without checking it: "record.auto" loses 7 characters and
    // becomes "auto". An id that ends up as neither "manual" nor "auto" is treated as the choice
    // to ask first.
    const QString mode = id.mid(QStringLiteral("record.").size());
    if (mode == "manual") {
        Config::update(Config::Key::autoRecordEnabled, false);
        Config::update(Config::Key::autoRecordAskFirst, std::nullopt);
    } else if (mode == "auto") {
        Config::update(Config::Key::autoRecordEnabled, std::nullopt);
        Config::update(Config::Key::autoRecordAskFirst, false);
    } else {
        Config::update(Config::Key::autoRecordEnabled, std::nullopt);
        Config::update(Config::Key::autoRecordAskFirst, std::nullopt);
    }
    refresh();
}

// Builds the two dictation cards and the access row under them. The "on" card is given no detail
// here because refreshWizardDictation writes it from the current key and model. That method also
// decides whether the access box is seen.
QWidget* SetupForm::wizardDictation() {
    auto& v = *v_;
    auto* on = new ChoiceCard(QStringLiteral("dictation.on"), localisedQString("Turn dictation on", "Включить диктовку"), QString(),
                              {}, false);
    auto* off = new ChoiceCard(QStringLiteral("dictation.off"), localisedQString("Not now", "Не сейчас"),
                               localisedQString("It can be turned on later in Settings, under Dictation.",
                                   "Можно включить потом в настройках, вкладка «Диктовка»."),
                               {}, false);
    on->setObjectName(on->id());
    off->setObjectName(off->id());
    v.dictationChoice->adopt({on, off});
    QPointer<SetupForm> self(this);
    v.dictationChoice->onChange = [self](const QString& id) {
        if (self) self->dictationPicked(id);
    };
    v.accessibilityRow->setIdentifier(QStringLiteral("access.accessibility"));
    v.accessibilityRow->onAct = [self] {
        if (!self) return;
        // Noted before the request, so the form knows the question was put whatever the answer is.
        // The refresh afterwards reads accessibilityGranted() again for the row.
        self->dictationGrantAsked = true;
        self->services.askAccessibility();
        self->refresh();
    };
    v.accessibilityBox = SetupLayout::box({v.accessibilityRow});
    // Hidden until refreshWizardDictation finds dictation on, as the access matters only then.
    v.accessibilityBox->hide();
    return SetupLayout::group({column({on, off}, 12), v.accessibilityBox}, 12);
}

// Handles a click on either card. An "on" pick passes through the model check, then the access
// request, then turnDictationOn. An "off" pick also withdraws an "on" that is still waiting for a
// download.
void SetupForm::dictationPicked(const QString& id) {
    // Set for both cards, even when the pick is refused below: the user has answered the question
    // either way.
    dictationSettled = true;
    // Dictation is offered only with a model it can listen with.
    if (id == "dictation.on" && !services.dictationModelIsHere()) {
        // Nothing was stored, and without the model refreshWizardDictation works out "off", which
        // moves the selection back from the refused card.
        refresh();
        return;
    }
    if (id == "dictation.off") {
        // The waiter queued by turnDictationOn stays in its list, but it looks at this flag and
        // returns without storing anything.
        dictationPending = false;
        Config::update(Config::Key::dictationEnabled, std::nullopt);
        refresh();
        return;
    }
    // The request doesn't hold up the choice: dictation is turned on below whether or not access
    // has been granted by then.
    if (!services.accessibilityGranted()) {
        dictationGrantAsked = true;
        services.askAccessibility();
    }
    turnDictationOn();
}

// Stores the setting at once, or after the running Parakeet download if there is one. Until then
// the wish lives only in dictationPending, so the stored setting isn't turned on ahead of the
// model.
void SetupForm::turnDictationOn() {
    if (!services.dictationModelIsHere()) return;
    if (parakeetDownload_) {
        // Set before the refresh so that the card already shows as on while the download runs.
        dictationPending = true;
        refresh();
        QPointer<SetupForm> self(this);
        parakeetWaiters_.push_back([self] {
            // The flag is checked when the waiter runs, not when it is queued. Picking on, off and
            // on again during one download leaves two waiters: the first clears the flag and
            // stores the setting, the second finds it cleared and returns.
            if (!self || !self->dictationPending) return;
            self->dictationPending = false;
            Config::update(Config::Key::dictationEnabled, true);
            self->refresh();
        });
        return;
    }
    Config::update(Config::Key::dictationEnabled, true);
    refresh();
}

// Brings the cards, the status and the access box in line with the model, the stored setting and a
// pending choice. It can be repeated freely, as it only reads settings and writes none.
void SetupForm::refreshWizardDictation() {
    auto& v = *v_;
    // Comes before the card is looked up, because wizardDictation is what makes the cards and the
    // access box, and other layouts don't have them.
    if (layout_ != Layout::wizard) return;
    const std::string key = dictationKeyTitle();
    auto* onCard = v.dictationChoice->card(QStringLiteral("dictation.on"));
    // Without the model it listens with, dictation is not offered: the card
    // says what it needs and where that goes.
    const bool canRun = services.dictationModelIsHere();
    const auto choice = DictationModelChoice::of(Config::dictationEngine());
    onCard->retitle(localisedQString("Turn dictation on", "Включить диктовку"),
                    canRun ? toQString(localised("Hold the key “" + key + "” and speak. Let go, and the text appears wherever "
                                          "the cursor is, in any application. It is recognised on this computer.",
                                          "Держите клавишу «" + key + "» и говорите. Отпустите, и текст появится там, "
                                          "где курсор, в любом приложении. Распознаётся на этом компьютере."))
                           : toQString(choice.whyNot.value_or(UnpublishedModel::needs(UnpublishedModel::Which::parakeetV3)) +
                                localised(" Dictation can be turned on under Settings, Dictation, once it is there.",
                                          " Диктовку можно будет включить в настройках, вкладка «Диктовка», когда она "
                                          "там появится.")));
    // Goes with the refusal in dictationPicked: the card stops taking a selection, and the handler
    // still checks for a click that gets through.
    onCard->setAcceptsSelection(canRun);
    onCard->works = false;
    // Three cases: no status when dictation can run, a supplied model needed when the engine
    // choice runs but the service says the model isn't here, and otherwise the choice's own short
    // reason. The default service asks the same DictationModelChoice, so the middle case takes a
    // service that answers differently.
    onCard->setStatus(canRun            ? QString()
                      : choice.runs()   ? localisedQString("needs a supplied model", "нужна своя копия модели")
                                        : toQString(choice.shortly));
    // A pending choice counts as on although nothing is stored yet. A stored true without a usable
    // model shows as off, and the stored value is left as it is.
    const bool on = canRun && (dictationPending || Config::flag(Config::Key::dictationEnabled, Config::load()));
    v.dictationChoice->select(on ? QStringLiteral("dictation.on") : QStringLiteral("dictation.off"));
    v.accessibilityBox->setVisible(on);
    v.accessibilityRow->update(services.accessibilityGranted() ? State::granted : State::notAsked);
}

// Makes the four parts that the check methods below write to: status, level meter, recognised
// words and the closing ticks. All but the status start hidden. They have to exist before
// startCheck or setCheckPhase runs, because those use them without testing for null.
QWidget* SetupForm::wizardCheck() {
    auto& v = *v_;
    // The same sentence is set again by setCheckPhase when the phase returns to ready, so a change
    // of wording belongs in both places.
    v.checkStatus = new QLabel(localisedQString("Say a few words in your normal voice. Nothing from this check is kept.",
                                   "Скажите пару слов обычным голосом. От этой проверки ничего не сохранится."));
    v.checkStatus->setObjectName(QStringLiteral("check.status"));
    v.checkStatus->setFont(SetupLayout::detailFont());
    v.checkStatus->setWordWrap(true);
    BrandAppearance::tintText(v.checkStatus, Tone(Brand::sub));
    v.checkMeter = new QProgressBar;
    v.checkMeter->setObjectName(QStringLiteral("check.meter"));
    // startCheck scales the sound level to this range, so the 1000 here and the 1000 there go
    // together.
    v.checkMeter->setRange(0, 1000);
    v.checkMeter->setTextVisible(false);
    v.checkMeter->setFixedHeight(6);
    v.checkMeter->hide();
    v.checkWords = new QLabel;
    v.checkWords->setObjectName(QStringLiteral("check.words"));
    QFont words = v.checkWords->font();
    words.setPixelSize(15);
    v.checkWords->setFont(words);
    v.checkWords->setWordWrap(true);
    v.checkWords->hide();
    v.checkTicks = new QLabel;
    v.checkTicks->setObjectName(QStringLiteral("check.ticks"));
    v.checkTicks->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(v.checkTicks, Tone(Brand::sub));
    v.checkTicks->hide();
    return SetupLayout::box({column({v.checkStatus, v.checkMeter, v.checkWords, v.checkTicks}, 12,
                                    QMargins(14, 14, 14, 14))});
}

// ----- The recording check --------------------------------------------------

void SetupForm::setCheckPhase(CheckPhase phase) {
    auto& v = *v_;
    // Stored before onStateChange is called, so a listener that reads the phase sees the new one.
    checkPhase_ = phase;
    // The meter follows the microphone, so it is visible only while listening. Only the ready
    // phase brings its own text; for the others the caller sets the status itself, as startCheck
    // does right after its call here.
    v.checkMeter->setVisible(phase.kind == CheckPhase::Kind::listening);
    if (phase.kind == CheckPhase::Kind::ready)
        v.checkStatus->setText(localisedQString("Say a few words in your normal voice. Nothing from this check is kept.",
                                   "Скажите пару слов обычным голосом. От этой проверки ничего не сохранится."));
    if (onStateChange) onStateChange();
}

// Starts one run: capture in the background, then checkAfterCapture, then for local transcription
// checkWaitForModel and checkTranscribe, with finishCheck at the end. checkTask_ stays set
// throughout and blocks a second start. checkRun_ numbers the runs, so that late results can be
// told apart.
void SetupForm::startCheck() {
    auto& v = *v_;
    if (checkTask_ || layout_ != Layout::wizard) return;  // the check lives on the wizard's last page
    // Tested before the task is created, so returning here leaves nothing to undo and the check
    // can be started again later.
    if (isRecording && isRecording()) {
        v.checkStatus->setText(localisedQString("A recording is running. The check can wait until it ends.",
                                   "Идёт запись. Проверить можно будет, когда она закончится."));
        return;
    }
    checkTask_.emplace();
    // Every start and every cancel of a running check raises the number. If run 1 is cancelled the
    // counter goes to 2 and the next start takes 3, so a result still carrying 1 matches nothing
    // and is dropped.
    const int run = ++checkRun_;
    const std::stop_token stop = checkTask_->get_token();
    v.checkWords->hide();
    v.checkTicks->hide();
    setCheckPhase({CheckPhase::Kind::listening, false});
    v.checkStatus->setText(localisedQString("Listening. Say a few words.", "Слушаю. Скажите пару слов."));
    QPointer<SetupForm> self(this);
    // Copied out of services so that the background work holds its own function and doesn't read
    // the form from another thread.
    auto capture = services.captureCheck;
    auto level = [self](float value) {
        onMain(self, [self, value] {
            // Levels are tripled so that ordinary speech moves the bar, then capped at full: 0.25
            // gives 0.75 and sets 750, while 0.5 gives 1.5, is cut to 1 and sets 1000.
            self->v_->checkMeter->setValue(static_cast<int>(std::min(value * 3.0f, 1.0f) * 1000));
        });
    };
    inBackground<std::vector<float>>(this, [capture, level, stop] { return capture(level, stop); },
                                     [self, run, stop](Outcome<std::vector<float>> outcome) {
        // Runs before anything is shown, so an abandoned capture can't overwrite the status of a
        // newer check or clear its task.
        if (run != self->checkRun_ || stop.stop_requested()) return;
        // The exception is thrown again to sort it by type. A cancellation ends quietly, a
        // RecordingCheck::Failure gets the microphone's own explanation, and the rest fall through
        // to the general sentence below the handlers.
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const platform::CancelledError&) {
                self->checkTask_.reset();
                if (self->onStateChange) self->onStateChange();
                return;
            } catch (const RecordingCheck::Failure&) {
                // Why there is no microphone, as the access step and the
                // health report say it; then what to press.
                const auto why = self->services.microphoneTrouble();
                // microphoneTrouble() may find nothing wrong even though the capture failed; then
                // the general advice to choose an input is used.
                self->finishCheck(false, why ? *why + localised(" Then check again.", " Затем проверьте ещё раз.")
                                             : std::string(localised("There's no microphone to check. Choose one as "
                                                                     "the input in the sound settings and check again.",
                                                                     "Нет микрофона для проверки. Выберите его входом "
                                                                     "в настройках звука и проверьте ещё раз.")));
                return;
            } catch (const std::exception& e) {
                // The technical reason goes to standard error only; the user reads the plain
                // sentence that follows.
                const std::string line = std::string("recording check: ") + e.what() + "\n";
                platform::writeStandardError(line);
            } catch (...) {
            }
            self->finishCheck(false, localised("The microphone wouldn't start. Check which one the computer is using "
                                               "and try again.",
                                               "Микрофон не включился. Проверьте, какой выбран на компьютере, и "
                                               "попробуйте ещё раз."));
            return;
        }
        self->checkAfterCapture(std::move(*outcome.value));
    });
}

// Decides what a finished capture is good for. Silence is ruled out first, so neither mode reports
// success on it. In cloud mode the check ends here: a heard voice is enough, and the samples
// aren't passed on to be transcribed. Otherwise they move on to the local model.
void SetupForm::checkAfterCapture(std::vector<float> samples) {
    if (!SetupTexts::heardSomething(samples)) {
        finishCheck(false, localised("Nothing heard. Check which microphone the computer is using and try again.",
                                     "Ничего не слышно. Проверьте, какой микрофон выбран на компьютере, и попробуйте "
                                     "ещё раз."));
        return;
    }
    if (transcriptionMode() == "cloud") {
        finishCheck(true, localised("The microphone works. The cloud transcribes your first real meeting.",
                                    "Микрофон работает. Облако расшифрует первую настоящую встречу."));
        return;
    }
    checkWaitForModel(std::move(samples));
}

// Holds the samples until the local model can be used, looking again every half second while a
// download runs. It goes on to checkTranscribe, or ends the check when there is no model to be
// had.
void SetupForm::checkWaitForModel(std::vector<float> samples) {
    auto& v = *v_;
    // The check may have been cancelled since the last look, and checkTranscribe needs checkTask_
    // to be set.
    if (!checkTask_ || checkTask_->stop_requested()) return;
    const auto p = progress();
    if (p.machine.localModelDownloading || p.machine.liveModelDownloading) {
        // Only the first look changes the phase, so onStateChange isn't called again every 500 ms.
        if (checkPhase_.kind != CheckPhase::Kind::waitingForModel) {
            setCheckPhase({CheckPhase::Kind::waitingForModel, false});
            v.checkStatus->setText(localisedQString("Waiting for the model to finish downloading.", "Ждём, пока скачается модель."));
        }
        const int run = checkRun_;
        QPointer<SetupForm> self(this);
        // The samples move into the timer's closure and out again into the next call, so the
        // recording isn't copied at each look; the lambda is mutable for that reason. With the
        // form as context the timer doesn't fire after the form is gone, and the run number stops
        // a cancelled wait.
        QTimer::singleShot(500, this, [self, run, samples = std::move(samples)]() mutable {
            if (self && run == self->checkRun_) self->checkWaitForModel(std::move(samples));
        });
        return;
    }
    // Read after the wait, so a model choice changed during the download is the one that counts.
    const auto stored = services.storedTranscription();
    if (stored.local && !localModelIsDownloaded()) {
        const std::string engine = stored.localEngine;
        // A model that can be fetched is fetched once for each check, so that
        // "Check again" tries again once the computer is online.
        const bool fetchable = (engine == "whisper" || engine == "gigaam") &&
                               localModelStatus(engine).kind != LocalModelStatus::Kind::noRunner;
        // The mark keeps a failed download from starting over forever. In run 3 the first pass
        // sets it to 3; if the model is still absent when the download stops, 3 equals 3 and the
        // check ends with the reason. A new check has another number and may fetch once more.
        if (fetchable && checkFetchedFor_ != checkRun_) {
            checkFetchedFor_ = checkRun_;
            downloadLocalIfNeeded(engine);
            // Asked after the request because the download may not have begun; in that case the
            // check ends below instead of waiting for nothing.
            if (localModelIsDownloading(engine)) {
                // The second pass normally enters the waiting branch above. Even if progress()
                // shows no download yet, the mark is already set, so this can't call itself again
                // and again.
                checkWaitForModel(std::move(samples));
                return;
            }
        }
        // Nothing could be turned into words: the check did not work.
        finishCheck(false, localised("The microphone works, but nothing could be transcribed. ",
                                     "Микрофон работает, но расшифровать ничего не удалось. ") +
                               localModelStatus(engine).sentence());
        return;
    }
    checkTranscribe(std::move(samples), stored.localEngine);
}

// Turns the samples into words in the background and ends the check with them. checkTask_ must be
// set, as its token is taken without a test; checkWaitForModel makes sure of that.
void SetupForm::checkTranscribe(std::vector<float> samples, const std::string& engine) {
    auto& v = *v_;
    setCheckPhase({CheckPhase::Kind::transcribing, false});
    v.checkStatus->setText(localisedQString("Transcribing.", "Расшифровываю."));
    const int run = checkRun_;
    const std::stop_token stop = checkTask_->get_token();
    auto transcribe = services.transcribeCheck;
    QPointer<SetupForm> self(this);
    // The work owns the samples and a copy of the engine name, since the caller's string is gone
    // by the time it runs. It isn't given the stop token, so a cancelled transcription runs to its
    // end and its result is dropped below.
    inBackground<std::string>(this, [transcribe, samples = std::move(samples), engine] { return transcribe(samples, engine); },
                              [self, run, stop](Outcome<std::string> outcome) {
        if (run != self->checkRun_ || stop.stop_requested()) return;
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::exception& e) {
                const std::string line = std::string("recording check: ") + e.what() + "\n";
                platform::writeStandardError(line);
            } catch (...) {
            }
            self->finishCheck(false, localised("The microphone works, but the model didn't start. Try again, or "
                                               "choose another model on the Transcription step.",
                                               "Микрофон работает, но модель не запустилась. Попробуйте ещё раз или "
                                               "выберите другую на шаге о расшифровке."));
            return;
        }
        // Trimmed first, so that a result of nothing but blanks counts as no words.
        const std::string text = trimmedText(*outcome.value);
        if (text.empty()) {
            self->finishCheck(false, localised("Heard something, but no words came of it. Try again, a little closer "
                                               "to the microphone.",
                                               "Что-то слышно, но слов не разобрать. Попробуйте ещё раз, чуть ближе к "
                                               "микрофону."));
            return;
        }
        // Filled in before finishCheck, whose onStateChange then finds the page complete. The
        // failing paths leave this label hidden, as startCheck left it.
        self->v_->checkWords->setText(toQString(text));
        self->v_->checkWords->show();
        self->finishCheck(true, localised("It works. This is what it heard:", "Всё работает. Вот что услышано:"));
    });
}

// Ends a run that has something to say, whether it worked or not. Clearing checkTask_ is what
// allows the next startCheck. The phase is set directly, not through setCheckPhase, so
// onStateChange is called once, after the ticks are in place.
void SetupForm::finishCheck(bool worked, const std::string& sentence) {
    auto& v = *v_;
    v.checkStatus->setText(toQString(sentence));
    checkTask_.reset();
    checkPhase_ = {CheckPhase::Kind::finished, worked};
    v.checkMeter->hide();
    const auto audio = systemAudio();
    // No system audio result at all counts the same as one in which nothing was heard.
    const bool heard = audio && audio->kind == SetupPermissions::SystemAudioResult::Kind::heard;
    const auto reading = Config::load();
    const auto settings = Config::summary(reading);
    // Summaries the user turned off are said to be off, not set up.
    std::optional<bool> summaries;
    // Leaves three answers for the tick: empty when summaries are turned off, false when they are
    // on but no usable way to make them is found, and true when there is one.
    if (settings.enabled)
        summaries = SetupSelection::summaryFound(settings.backend, summaryToolRuns_, Config::anthropicKey().has_value(),
                                                 Credentials::summaryOpenAIKey(reading).has_value())
                        .has_value();
    v.checkTicks->setText(toQString(SetupTexts::systemAudioTick(heard)) + '\n' + toQString(SetupTexts::summariesTick(summaries)));
    v.checkTicks->show();
    if (onStateChange) onStateChange();
}

// Abandons a running check without a result, and does nothing when none is running. Its background
// work may still finish later; the stop request and the raised run number make those callbacks
// return early.
void SetupForm::cancelCheck() {
    if (!checkTask_) return;
    // Comes before the reset, because the request is made through the source. Tokens already
    // handed out keep the stop state alive and still see it.
    checkTask_->request_stop();
    checkTask_.reset();
    ++checkRun_;
    // An unfinished phase goes back to ready, which restores the opening sentence and hides the
    // meter.
    const auto kind = checkPhase_.kind;
    if (kind == CheckPhase::Kind::listening || kind == CheckPhase::Kind::waitingForModel ||
        kind == CheckPhase::Kind::transcribing)
        setCheckPhase({CheckPhase::Kind::ready, false});
}

}  // namespace scribwell
