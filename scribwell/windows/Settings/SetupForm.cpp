/*
 * Builds the setup form, fills it from the configuration, the machine's permissions and the
 * remembered sound test, and carries out what its rows and switches ask for. The same controls
 * serve two layouts, one long settings page or a series of wizard pages, so the constructor makes
 * the shared ones first and a layout then places them. A handler asks a service or writes through
 * Config::update; refresh then reads everything again, redraws the controls and tells the owner
 * through onStateChange. Configuration changes and a return to the application lead to the same
 * refresh. Callbacks that may arrive late hold a guarded pointer, so they do nothing once the form
 * is gone.
 */
#include "scribwell/windows/Settings/SetupForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>

#include "scribwell/core/AutoRecord/CalendarChoice.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Setup/SetupSelection.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/Background.h"
#include "scribwell/windows/Settings/SetupFormViews.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
namespace fs = std::filesystem;
using State = SetupPermissions::State;


// A wrapped label can be squeezed below its text by a tight layout, so it gets a minimum height:
// what the text needs at this width, but no more than the allowed lines plus 2 pixels. With a line
// spacing of 15 and two lines the cap is 32: a text needing 45 gets 32, one needing 15 keeps 15. A
// line count of zero or less is taken as one.
QLabel* detailText(const QString& text, int lines, int width) {
    QLabel* label = SetupLayout::detail(text, lines, width);
    const int line = QFontMetrics(label->font()).lineSpacing();
    label->setMinimumHeight(std::min(label->heightForWidth(width), line * std::max(1, lines) + 2));
    return label;
}

// Stacks the views from top to bottom. The layout makes them children of the returned widget,
// which has no parent itself until the caller places it.
QWidget* column(const std::vector<QWidget*>& views, int spacing, QMargins margins) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(margins);
    l->setSpacing(spacing);
    for (auto* v : views) l->addWidget(v);
    return w;
}

namespace {

QLabel* statusLabel(const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(label, Tone(Brand::sub));
    return label;
}

QLabel* titleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(SetupLayout::titleFont());
    label->setWordWrap(true);
    return label;
}

// The stretch at the end takes up the spare width, so the views stay together on the left; without
// it the layout would share that width among them.
QWidget* hstack(const std::vector<QWidget*>& views, int spacing, bool stretch = true) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* v : views) l->addWidget(v);
    if (stretch) l->addStretch(1);
    return w;
}

// An unset callback counts as no recording, so the form works before its owner has assigned one.
bool recording(const std::function<bool()>& isRecording) { return isRecording && isRecording(); }

using Text = std::optional<std::string>;
// Keeps a missing text and an empty one apart: through showRow, nullopt leaves the row's own words
// and an empty string replaces them with nothing.
std::optional<QString> asQ(const Text& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}
// Shows a state on an access row; each text given replaces the row's own.
void showRow(AccessRow* row, State state, Text detail = std::nullopt, Text note = std::nullopt,
             Text action = std::nullopt) {
    row->update(state, asQ(detail), asQ(note), asQ(action));
}

}  // namespace

// ----- Construction ------------------------------------------------------

SetupForm::SetupForm(Layout layout, std::optional<SetupServices> given, QObject* parent)
    : QObject(parent), services(given ? std::move(*given) : SetupServices::defaults()), layout_(layout),
      v_(new Views) {
    auto& v = *v_;
    v.view = new FlippedStackView;
    v.view->setObjectName(layout == Layout::wizard ? QStringLiteral("setup.form.wizard")
                                                   : QStringLiteral("setup.form"));
    v.view->stack()->setSpacing(30);
    v.view->stack()->setContentsMargins(24, 22, 24, 22);

    // Made hidden; refresh shows it only while showsConfigProblems is on and the configuration
    // file has problems to list.
    v.configProblems = new QLabel;
    v.configProblems->setObjectName(QStringLiteral("setup.config-problems"));
    v.configProblems->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.configProblems, Tone(Brand::warning));
    v.configProblems->setWordWrap(true);
    v.configProblems->hide();

    // refreshAccess and highlightNextGrant use these rows without a null check, so they have to
    // exist in both layouts and before the first refresh.
    v.launchRow = new AccessRow(localisedQString("Start at login", "Запуск при входе"),
                                localisedQString("So a meeting is never missed because nobody opened Vesk.",
                                    "Чтобы встреча не пропала из-за того, что Vesky никто не открыл."),
                                localisedQString("Install", "Включить"), localisedQString("installed", "включено"), false);
    v.micRow = new AccessRow(localisedQString("Microphone", "Микрофон"),
                             localisedQString("Your side of the call, from the sound server's input.",
                                 "Ваш голос в разговоре — вход звукового сервера."),
                             localisedQString("Allow", "Разрешить"), localisedQString("allowed", "разрешено"), false);
    v.audioRow = new AccessRow(localisedQString("System audio", "Звук системы"),
                               localisedQString("Everyone else's voices, from the output's monitor. A short tone plays.",
                                   "Голоса собеседников — монитор выхода. Прозвучит короткий сигнал."),
                               localisedQString("Allow and test", "Разрешить и проверить"), localisedQString("heard the tone", "сигнал услышан"),
                               false);
    v.calendarRow = new AccessRow(localisedQString("Calendar", "Календарь"),
                                  localisedQString("Names the folder and the speakers from the invitees. Reads the calendar files "
                                      "of a folder you choose.",
                                      "Называет встречу по событию, а говорящих — по его участникам. Читает файлы "
                                      "календаря из выбранной папки."),
                                  localisedQString("Choose folder…", "Выбрать папку…"), localisedQString("allowed", "разрешено"), true);
    v.accessibilityRow = new AccessRow(localisedQString("Key watching", "Слежение за клавишей"),
                                       localisedQString("Without it the key does nothing. It needs an X11 session; Vesk reads only "
                                           "whether this key is down.",
                                           "Без этого клавиша не сработает. Нужен сеанс X11; Vesky смотрит только на "
                                           "эту клавишу."),
                                       localisedQString("Allow", "Разрешить"), localisedQString("allowed", "разрешено"), false);
    v.notificationsRow = new AccessRow(localisedQString("Notifications", "Уведомления"),
                                       localisedQString("Says when a transcript is ready, through the desktop's notification "
                                           "service.",
                                           "Сообщает, что расшифровка готова, через службу уведомлений рабочего "
                                           "стола."),
                                       localisedQString("Check again", "Проверить ещё раз"), localisedQString("answering", "отвечает"), true);
    v.notificationsRow->setIdentifier(QStringLiteral("access.notifications"));
    v.launchRow->setIdentifier(QStringLiteral("access.login"));
    v.micRow->setIdentifier(QStringLiteral("access.microphone"));
    v.audioRow->setIdentifier(QStringLiteral("access.system-audio"));
    v.calendarRow->setIdentifier(QStringLiteral("access.calendar"));

    auto makeSwitch = [](const char* id) {
        auto* s = new VeskSwitch;
        s->setObjectName(QString::fromLatin1(id));
        return s;
    };
    // Made here rather than in the row builders, because refreshGeneral sets the icon and
    // auto-record switches in either layout, even one that never places them in a row.
    v.cloudSwitch = makeSwitch("transcription.cloud");
    v.localSwitch = makeSwitch("transcription.local");
    v.liveTranscription = makeSwitch("transcription.live");
    v.keepAudio = makeSwitch("files.keep-audio");
    v.summariesOn = makeSwitch("summary.enabled");
    v.menuBarIcon = makeSwitch("icons.menu-bar");
    v.dockIcon = makeSwitch("icons.dock");
    v.autoRecord = makeSwitch("auto-record");

    // The groups also come before the layouts: refreshGeneral selects a recording mode in the
    // settings layout too, where the wizard's recording page is not built.
    v.providerCards = new ChoiceGroup(this);
    v.localEngineCards = new ChoiceGroup(this);
    v.summaryCards = new ChoiceGroup(this);
    v.summaryPlan = new ChoiceGroup(this);
    v.recordingModes = new ChoiceGroup(this);
    v.dictationChoice = new ChoiceGroup(this);
    v.transcriptionModes = new ChoiceGroup(this);

    // Added before any section, so the problems stand at the top of the form.
    v.view->addView(v.configProblems);
    if (layout == Layout::wizard)
        buildWizard();
    else
        buildSettings();

    // The owner has had no chance to set onStateChange yet, so this first refresh fills the
    // controls without telling anyone.
    wireActions();
    refresh();

    // The guarded pointer turns null when the form is destroyed, so a late notice does nothing.
    // The form's own writes come back through this watch as well, which is why several handlers
    // write and leave the redrawing to it.
    QPointer<SetupForm> self(this);
    auto token = std::make_shared<ConfigWatch::Token>(ConfigWatch::observe([self] {
        if (self) self->refresh();
    }));
    configWatch_ = token;
    // A tray that comes up or goes away while the settings are open changes
    // what the note under the icon switches says.
    if (layout == Layout::settings && services.followTray)
        trayWatch_ = services.followTray([self] {
            if (self) self->showIconsNote(Config::load());
        });
    // A permission or a sound device may have been changed in another program while this one was
    // in the background, so the state is read again when it becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) cameBack();
    });
}

SetupForm::~SetupForm() {
    // Cleared first, so that nothing the steps below set off can call back into an owner that may
    // itself be going away.
    onStateChange = nullptr;
    cancelCheck();
    // request_stop only asks: the call returns at once and the download ends when its thread next
    // looks at the request.
    if (parakeetDownload_) parakeetDownload_->request_stop();
    if (liveDownload_) liveDownload_->request_stop();
    // Verified downloads outlive the form only as long as their thread: a
    // stop ends them, and their result is dropped.
    if (whisperDownload_) whisperDownload_->request_stop();
    if (gigaAMDownload_) gigaAMDownload_->request_stop();
    // A view placed in a window belongs to its Qt parent and is left to it. One that was never
    // placed has no other owner and is deleted here; the null check covers a view that went with
    // its window earlier.
    if (v_->view && !v_->view->parentWidget()) delete v_->view.data();
}

QWidget* SetupForm::view() const { return v_->view; }

// Sections appear in the order they are added. The access rows and the switches are only placed
// here, while the pickers, the folder row and the calendar list are created on the way, so a
// control must not be used before the call that makes it.
void SetupForm::buildSettings() {
    auto& v = *v_;
    auto* look = SetupLayout::group({themeRow(), windowLanguageRow()}, 16);
    v.view->addView(SetupLayout::section(localisedQString("Look and language", "Вид и язык"), nullptr, look));
    v.view->addView(SetupLayout::section(localisedQString("Access", "Доступ"), nullptr,
                                         SetupLayout::box({v.launchRow, v.micRow, v.audioRow, v.calendarRow,
                                                           v.notificationsRow})));
    // An empty container whose contents showCalendars replaces whole with each answer. It has to
    // exist before the call below, which returns at once when there is no list to fill.
    v.calendarList = new QWidget;
    v.calendarList->setObjectName(QStringLiteral("calendars"));
    auto* calendarLayout = new QVBoxLayout(v.calendarList);
    calendarLayout->setContentsMargins(0, 0, 0, 0);
    v.view->addView(SetupLayout::section(localisedQString("Calendars", "Календари"), nullptr, v.calendarList));
    showCalendars();
    auto* live = SetupLayout::box({liveTranscriptionRow()});
    v.view->addView(SetupLayout::section(localisedQString("Transcription", "Расшифровка"), nullptr,
                                         SetupLayout::group({transcriptionRows(), languageRow(), live}, 16)));
    v.view->addView(
        SetupLayout::section(localisedQString("Files", "Файлы"), nullptr, SetupLayout::box({folderRow(), keepAudioRow()})));
    v.view->addView(SetupLayout::section(localisedQString("Summaries", "Саммари"), v.summariesOn, summaryChoices()));
    // Held narrower than the page: its height is asked at the width it
    // keeps, so the page makes room for every line it wraps to.
    v.noIconsNote = new WrappedLabel;
    v.noIconsNote->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.noIconsNote, Tone(Brand::sub));
    v.noIconsNote->setObjectName(QStringLiteral("icons.note"));
    v.noIconsNote->setMaximumWidth(520);
    auto* icons = SetupLayout::group({SetupLayout::box({trayIconRow(), taskbarIconRow()}), v.noIconsNote}, 8);
    v.view->addView(SetupLayout::section(localisedQString("Where Vesk shows up", "Где видно Vesky"), nullptr, icons));
    v.view->addView(SetupLayout::box({autoRecordRow()}));
}

void SetupForm::buildWizard() {
    auto& v = *v_;
    // The transcription rows make the blocks the wizard's page rearranges;
    // the rest of them stays with the form, unseen.
    auto* rows = transcriptionRows();
    // The parent gives the leftover rows an owner, so they go when the view goes. They are hidden
    // and not deleted, because deleting them would take along the controls still inside.
    rows->setParent(v.view);
    rows->hide();
    // The wizard never shows this note, but showIconsNote sets its text without a null check, so
    // the label has to exist here too.
    v.noIconsNote = statusLabel();
    pages_ = {wizardWelcome(),
              wizardAccess(),
              SetupLayout::group({wizardTranscription(), languageRow()}, 16),
              wizardSummaries(),
              wizardRecording(),
              wizardDictation(),
              wizardCheck()};
    // Matched to pages_ by index: the third entry, the transcription group, becomes
    // "setup.page.transcription". A page added or moved above needs the same change here; with
    // more pages than names the loop would read past the end of this array.
    static const char* names[] = {"welcome", "access", "transcription", "summaries", "recording", "dictation", "check"};
    for (size_t i = 0; i < pages_.size(); ++i) {
        pages_[i]->setObjectName(QStringLiteral("setup.page.") + QString::fromLatin1(names[i]));
        v.view->addView(pages_[i]);
        // Done after the page has been added to the view, since a widget made visible while it has
        // no parent opens as a window of its own.
        pages_[i]->setVisible(i == 0);
    }
}

// ----- Access rows and their actions ------------------------------------

void SetupForm::wireActions() {
    auto& v = *v_;
    // The rows belong to the view, and a window may keep that a little longer than the form, so
    // each handler checks the pointer before it touches the form.
    QPointer<SetupForm> self(this);
    v.launchRow->onAct = [self] {
        if (self) self->startAtLogin();
    };
    v.micRow->onAct = [self] {
        if (!self) return;
        // The answer is the call's return value, so the handler waits for it. A refusal opens the
        // place where it can be changed, and the row is redrawn whatever the answer was.
        const State answer = self->services.requestMicrophone();
        if (answer == State::denied) SetupPermissions::openSettings(SetupPermissions::Pane::microphone);
        self->refresh();
    };
    v.audioRow->onAct = [self] {
        if (self) self->testSystemAudio();
    };
    v.notificationsRow->onAct = [self] {
        if (self) self->probeNotifications();
    };
    v.calendarRow->onAct = [self] {
        if (self) self->chooseCalendarFolder();
    };
}

namespace {
// The calendar folder stands in for calendar access: none set is not yet
// asked, a folder that can be read is allowed, one that can't is refused.
State calendarFolderState() {
    // A missing value, one that is not a string and an empty string all count as not asked. For a
    // set folder the test is is_directory, so a path that has since been removed, or that names a
    // plain file, gives denied. Passing the error code keeps a failing file system from throwing;
    // it reads as denied as well.
    auto v = Config::value({"calendar_folder"}, Config::load());
    if (!v || !v->is_string() || v->get<std::string>().empty()) return State::notAsked;
    std::error_code ec;
    const fs::path folder = Config::expandedPath(v->get<std::string>(), true);
    return fs::is_directory(folder, ec) ? State::granted : State::denied;
}
}  // namespace

SetupPermissions::State SetupForm::calendarState() const {
    // An answer held in calendarGrant wins over the folder in the configuration. It lives only in
    // memory: chooseCalendarFolder sets it when the picker is cancelled and clears it when a
    // folder is chosen.
    return calendarGrant ? *calendarGrant : calendarFolderState();
}

void SetupForm::chooseCalendarFolder() {
    // Calendars are the iCalendar files of a folder the user points at.
    const auto reading = Config::load();
    // The picker opens at the home folder unless a calendar folder is already set, in which case
    // it starts there.
    fs::path start = Home::current().url;
    if (auto folder = Config::value({"calendar_folder"}, reading); folder && folder->is_string())
        start = Config::expandedPath(folder->get<std::string>(), true);
    // The chooser may open from the wizard's one "Allow" among other grants:
    // its title says what the folder is for.
    const std::string title = localised("Choose the folder with your calendar files (.ics)",
                                        "Выберите папку с файлами календарей (.ics)");
    if (auto chosen = services.chooseFolder(start, title, localised("Use folder", "Выбрать папку"))) {
        Config::update({"calendar_folder"}, SetupTexts::homeRelative(*chosen, Home::current().url));
        // Cleared so that calendarState looks at the new folder itself; an answer left from an
        // earlier cancel would go on hiding it.
        calendarGrant.reset();
    } else if (!calendarGrant) {
        // Cancelled: asked, and left without calendars.
        calendarGrant = State::denied;
    }
    refresh();
    if (layout_ == Layout::settings) showCalendars();
}

void SetupForm::probeNotifications() {
    // Without a probe the answer stays unset, and the row goes on showing the state of something
    // not yet asked.
    if (!services.probeNotifications) return;
    QPointer<SetupForm> self(this);
    services.probeNotifications([self](bool available) {
        if (!self) return;
        // Stored before the refresh, because refreshAccess draws the row from this member and not
        // from the callback's argument.
        self->notificationsAnswer_ = available;
        self->refresh();
    });
}

void SetupForm::startAtLogin() {
    auto& v = *v_;
    if (recording(isRecording)) {
        // The message is written straight to the row and the method returns without a refresh,
        // since refreshAccess would replace it at once with the plain login state. The failure
        // message below works the same way. Both last until the next refresh.
        showRow(v.launchRow, State::denied, localised("not while a recording is running — stop it and try again",
                                                     "не сейчас: идёт запись — остановите её и попробуйте снова"));
        return;
    }
    LoginItemState state;
    try {
        state = services.registerLoginItem();
    } catch (const std::exception& e) {
        showRow(v.launchRow, State::denied, localised("couldn't register at login: ", "не удалось включить: ") +
                                               std::string(e.what()));
        return;
    }
    (void)state;
    ThisTurn::forget();
    refresh();
}

std::optional<SetupPermissions::SystemAudioResult> SetupForm::systemAudio() {
    // An empty systemAudio_ has two meanings: not looked up yet, or looked up with nothing
    // remembered. The flag tells them apart, so the stored time is read once and not on every
    // refresh.
    if (!systemAudioRead_) {
        systemAudioRead_ = true;
        // The remembered time is weighed against the present time and toneMemory; an empty result
        // means that a new tone is needed.
        systemAudio_ = SetupPermissions::rememberedSystemAudio(SetupState::systemAudioHeardAt(SetupState::path()),
                                                               std::chrono::system_clock::now(),
                                                               SetupPermissions::toneMemory);
    }
    return systemAudio_;
}

// Plays the tone on a background thread and calls done after the form shows the result. During a
// recording no tone is played and done runs before this method returns, so a caller must be ready
// for its callback either way.
void SetupForm::testSystemAudio(std::function<void()> done) {
    auto& v = *v_;
    if (recording(isRecording)) {
        // Kept in a member because the words are drawn by refreshAccess: every refresh while the
        // recording runs shows the reason again, and the first one after it ends drops the flag.
        toneRefused_ = true;
        refresh();
        if (done) done();
        return;
    }
    // Disabled until the result is in, so a second click can't start another tone over the first.
    v.audioRow->button()->setEnabled(false);
    v.audioRow->detail()->setText(localisedQString("playing a tone…", "играет сигнал…"));
    // The worker gets its own copy of the function and never reads the form's services from its
    // thread; the form is touched only in the handler that receives the outcome.
    auto play = services.playTestTone;
    inBackground<SetupPermissions::SystemAudioResult>(
        this, [play] { return play(); },
        [this, done](Outcome<SetupPermissions::SystemAudioResult> outcome) {
            using Kind = SetupPermissions::SystemAudioResult::Kind;
            // A run that ended without a value, for instance because playing failed, is treated
            // like a tone nobody heard.
            const auto result = outcome.value.value_or(SetupPermissions::SystemAudioResult::silent());
            // Marks the lookup as done, so that systemAudio() returns this fresh result and does
            // not replace it with the remembered one.
            systemAudioRead_ = true;
            systemAudio_ = result;
            if (result.kind == Kind::heard) {
                SetupState::rememberSystemAudioHeard(std::chrono::system_clock::now(), SetupState::path());
                // A tone that was heard ends the run of silent ones, so an old failure doesn't
                // count toward the next.
                silentTones_ = 0;
            } else if (result.kind == Kind::silent) {
                // A first silent tone may just mean a low volume, and the row says so. From a
                // count of 0, the first silent tone makes it 1 and opens nothing; the second makes
                // it 2 and opens the sound settings, as does each further one until a tone is
                // heard.
                if (++silentTones_ >= 2) SetupPermissions::openSettings(SetupPermissions::Pane::systemAudio);
            } else {
                // Neither heard nor silent means the test itself was turned down. A second try
                // would not help, so the settings open at once.
                SetupPermissions::openSettings(SetupPermissions::Pane::systemAudio);
            }
            v_->audioRow->button()->setEnabled(true);
            refresh();
            if (done) done();
        });
}

// Names the first thing not asked for yet, in the order grantAccess works through them. Only the
// absence of an answer counts: with a refused microphone and no tone played the result is
// systemAudio, and a silent tone counts as answered.
SetupForm::NextGrant SetupForm::nextGrant() {
    if (services.microphoneState() == State::notAsked) return NextGrant::microphone;
    if (!systemAudio()) return NextGrant::systemAudio;
    if (calendarState() == State::notAsked) return NextGrant::calendar;
    if (services.loginItemState() == LoginItemState::notRegistered) return NextGrant::loginItem;
    return NextGrant::none;
}

// Keeps from the whole progress list only the microphone and the system audio. Missing models,
// summary tools or a login entry are not counted as access here.
std::vector<SetupProgress::Missing> SetupForm::accessOutstanding() {
    std::vector<SetupProgress::Missing> out;
    for (const auto& m : progress().outstanding())
        if (m.kind == SetupProgress::Missing::Kind::microphone || m.kind == SetupProgress::Missing::Kind::systemAudio)
            out.push_back(m);
    return out;
}

// Starts a chain: microphone, then system audio, then the calendar folder and the login entry. The
// callback is handed from step to step and called where the chain ends, so a new step must either
// pass it on or call it, but not both.
void SetupForm::grantAccess(std::function<void()> done) {
    grantMicrophone(std::move(done));
}

void SetupForm::grantMicrophone(std::function<void()> done) {
    // Only a microphone that was never asked for is asked for here. If it is refused now, the pass
    // ends, so the user can deal with the settings that just opened. One refused earlier is
    // skipped, and the pass goes on to the sound.
    if (services.microphoneState() == State::notAsked) {
        const State answer = services.requestMicrophone();
        if (answer == State::denied) SetupPermissions::openSettings(SetupPermissions::Pane::microphone);
        refresh();
        if (services.microphoneState() != State::granted) {
            if (done) done();
            return;
        }
    }
    grantSystemAudio(std::move(done));
}

void SetupForm::grantSystemAudio(std::function<void()> done) {
    // Any known result skips the tone, even a silent one. After a silent tone ended the first
    // pass, a second press therefore moves on to the calendar and the login entry instead of
    // playing again; the row's own button repeats the test.
    if (!systemAudio()) {
        // While a recording runs the tone is not played (the row says why)
        // and the pass goes on; otherwise it goes on once the tone was heard.
        const bool duringRecording = recording(isRecording);
        QPointer<SetupForm> self(this);
        // duringRecording was read before the test and is passed in, because the callback may run
        // later: a recording that starts or stops while the tone plays must not change which rule
        // decides about going on.
        testSystemAudio([self, done, duringRecording] {
            // When the form is gone the pass ends here, and the caller's callback is not called
            // either.
            if (!self) return;
            const auto audio = self->systemAudio();
            if (duringRecording || (audio && audio->kind == SetupPermissions::SystemAudioResult::Kind::heard))
                self->grantRest(done);
            else if (done)
                done();
        });
        return;
    }
    grantRest(std::move(done));
}

void SetupForm::grantRest(std::function<void()> done) {
    // The calendar folder is asked for with the picker; a cancel moves on.
    if (calendarState() == State::notAsked) chooseCalendarFolder();
    // Registered only where this copy can start at login (an installed one).
    if (services.loginItemState() == LoginItemState::notRegistered) startAtLogin();
    // Called whatever the two steps came to; neither a cancelled picker nor a failed login
    // registration holds up the pass.
    if (done) done();
}

// Marks at most one row, the first that still needs the user. Unlike nextGrant it looks for what
// has not succeeded, so a refused microphone or a silent tone is marked too. In the settings
// layout the login entry comes before both; in the wizard it is not considered. The calendar is
// never the target, since the form works without it.
void SetupForm::highlightNextGrant() {
    auto& v = *v_;
    AccessRow* target = nullptr;
    const auto login = services.loginItemState();
    const auto audio = systemAudio();
    if (layout_ == Layout::settings &&
        (login == LoginItemState::notRegistered || login == LoginItemState::needsApproval))
        target = v.launchRow;
    else if (services.microphoneState() != State::granted)
        target = v.micRow;
    else if (!audio || audio->kind != SetupPermissions::SystemAudioResult::Kind::heard)
        target = v.audioRow;
    // All four are set, not just the target, so that the mark leaves the row that had it before.
    // With no target it is taken off everywhere.
    for (auto* row : {v.launchRow, v.micRow, v.audioRow, v.calendarRow}) row->setAttention(row == target);
}

// Draws each access row from the current state alone, so it can run at any time and in any order
// with the handlers. Words a handler wrote into a row directly are overwritten here.
void SetupForm::refreshAccess() {
    auto& v = *v_;
    switch (services.loginItemState()) {
        case LoginItemState::enabled:
            showRow(v.launchRow, State::granted, std::string(), localised("on", "включено"));
            break;
        case LoginItemState::notRegistered:
            showRow(v.launchRow, State::notAsked,
                                localised("So a meeting is never missed.", "Чтобы ни одна встреча не пропала."),
                                std::string());
            break;
        case LoginItemState::needsApproval:
            showRow(v.launchRow, State::denied,
                                localised("The desktop wants this allowed in its autostart settings.",
                                          "Разрешите это в настройках автозапуска рабочего стола."),
                                std::string(), localised("Open Settings", "Открыть настройки"));
            break;
        case LoginItemState::unavailable:
            showRow(v.launchRow, State::notAsked,
                                localised("Only an installed copy of Vesk can start at login; this is a bare build.",
                                          "Автозапуск умеет включать только установленная Vesky, а это сборка без "
                                          "установки."),
                                std::string());
            v.launchRow->button()->setEnabled(false);
            break;
    }
    // An earlier refresh may have left the button disabled, and nothing else turns it on again, so
    // each of the other states has to do so.
    if (services.loginItemState() != LoginItemState::unavailable) v.launchRow->button()->setEnabled(true);

    const State mic = services.microphoneState();
    // A refused microphone or system audio is looked at again by the row's
    // button (which also opens the sound settings when a mixer is there).
    const std::string checkAgain = localised("Check again", "Проверить ещё раз");
    // A refusal says why in the health report's words: no server, no
    // input, or an output's monitor where the microphone should be.
    if (mic == State::denied)
        showRow(v.micRow, mic,
                services.microphoneTrouble().value_or(
                    localised("Nothing can be recorded without it. " +
                                  SetupPermissions::settingsAdvice(SetupPermissions::Pane::microphone),
                              "Без микрофона запись не получится. " +
                                  SetupPermissions::settingsAdvice(SetupPermissions::Pane::microphone))),
                std::string(), checkAgain);
    else
        showRow(v.micRow, mic, std::nullopt, std::string());

    const State calendar = calendarState();
    if (calendar == State::granted) {
        auto folder = Config::value({"calendar_folder"}, Config::load());
        const std::string shown = folder && folder->is_string() ? folder->get<std::string>() : "";
        showRow(v.calendarRow, calendar, localised("Reads the calendar files in ", "Читает файлы календаря из ") + shown,
                              std::nullopt, localised("Change…", "Изменить…"));
    } else if (calendar == State::denied && Config::value({"calendar_folder"}, Config::load())) {
        showRow(v.calendarRow, calendar,
                localised("That calendar folder can't be read. Choose another one.",
                          "Эту папку календаря не прочитать. Выберите другую."),
                std::nullopt, localised("Choose folder…", "Выбрать папку…"));
    } else {
        // No folder yet (or none chosen when offered): nothing was refused.
        showRow(v.calendarRow, State::notAsked, std::nullopt, std::nullopt,
                localised("Choose folder…", "Выбрать папку…"));
    }

    // Three cases in one optional: no answer yet, a service that answers, and none that does. An
    // empty value must not be read as a refusal, because the probe may still be running.
    if (!notificationsAnswer_)
        showRow(v.notificationsRow, State::notAsked);
    else if (*notificationsAnswer_)
        showRow(v.notificationsRow, State::granted, std::string(), localised("answering", "отвечает"));
    else
        showRow(v.notificationsRow, State::denied,
                localised("No notification service answers on this desktop; Vesk shows its own banner instead.",
                          "Служба уведомлений на этом рабочем столе не отвечает; Vesky покажет свой баннер."),
                std::nullopt, checkAgain);

    // Once the recording is over the refusal no longer holds, and the row falls back to the last
    // result or to not asked.
    if (toneRefused_ && !recording(isRecording)) toneRefused_ = false;
    const auto audio = systemAudio();
    using Kind = SetupPermissions::SystemAudioResult::Kind;
    // Tested before the results, so the reason for refusing covers even a tone heard earlier for
    // as long as the recording runs.
    if (toneRefused_) {
        showRow(v.audioRow, State::denied, localised("not while a recording is running — the test tone would play into "
                                                    "the call",
                                                    "не во время записи — тестовый сигнал прозвучит в звонке"));
    } else if (audio && audio->kind == Kind::heard) {
        // The day comes from the stored state. If no time can be read from it, the row shows the
        // same words without a date.
        const auto at = SetupState::systemAudioHeardAt(SetupState::path());
        const std::string note = at ? localised("heard the tone · ", "сигнал услышан · ") + SetupTexts::day(*at)
                                    : std::string(localised("heard the tone", "сигнал услышан"));
        showRow(v.audioRow, State::granted, std::string(), note, localised("Test again", "Проверить ещё раз"));
    } else if (audio && audio->kind == Kind::silent) {
        showRow(v.audioRow, State::denied,
                           localised("No tone was heard. Turn the volume up and check again.",
                                     "Сигнал не услышали. Прибавьте громкость и проверьте ещё раз."),
                           std::nullopt, checkAgain);
    } else if (audio) {
        // The remaining kind brings its own reason from the test, and that is shown as it is.
        showRow(v.audioRow, State::denied, audio->reason, std::nullopt, checkAgain);
    } else {
        showRow(v.audioRow, State::notAsked);
    }
}

// ----- General rows -------------------------------------------------------

QWidget* SetupForm::pickerRow(const QString& title, VeskPopUp* popUp) {
    auto* label = new QLabel(title);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    BrandAppearance::tintText(label, Tone(Brand::sub));
    // The title is a separate label that a screen reader would not tie to the pop-up, so the
    // pop-up carries the same words as its name.
    popUp->setAccessibleName(title);
    return hstack({label, popUp}, 10);
}

QWidget* SetupForm::themeRow() {
    auto& v = *v_;
    v.theme = new VeskPopUp;
    v.theme->setObjectName(QStringLiteral("appearance"));
    // Each item shows the title and keeps the raw value as its data. themeChanged stores that data
    // and refreshGeneral finds the item by it, so the titles can be translated freely.
    for (auto a : app_appearance::allCases())
        v.theme->addItem(toQString(app_appearance::title(a)), toQString(app_appearance::rawValue(a)));
    // activated comes only from a choice the user makes. With currentIndexChanged, the index set
    // by refreshGeneral would count as a choice too and be written back to the configuration.
    connect(v.theme, QOverload<int>::of(&QComboBox::activated), this, [this] { themeChanged(); });
    return pickerRow(localisedQString("Theme", "Тема"), v.theme);
}

QWidget* SetupForm::windowLanguageRow() {
    auto& v = *v_;
    v.windowLanguage = new VeskPopUp;
    v.windowLanguage->setObjectName(QStringLiteral("interface_language"));
    // "auto" exists only as item data: windowLanguageChanged stores it as no value, and
    // refreshGeneral turns a missing value back into it.
    v.windowLanguage->addItem(localisedQString("As on this computer", "Как в системе"), QStringLiteral("auto"));
    v.windowLanguage->addItem(QStringLiteral("English"), QStringLiteral("en"));
    v.windowLanguage->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    connect(v.windowLanguage, QOverload<int>::of(&QComboBox::activated), this, [this] { windowLanguageChanged(); });
    v.windowLanguageNote = statusLabel(localisedQString("Takes effect the next time Vesk opens.",
                                           "Применится при следующем запуске Vesky."));
    v.windowLanguageNote->setObjectName(QStringLiteral("interface_language.note"));
    return column({pickerRow(localisedQString("Language of the windows", "Язык окон"), v.windowLanguage), v.windowLanguageNote},
                  4);
}

// The path label starts empty and is filled by refreshGeneral. The detail line is kept in the
// views because chooseFolder changes its words while a recording runs.
QWidget* SetupForm::folderRow() {
    auto& v = *v_;
    v.recordingsPath = new QLabel;
    v.recordingsPath->setObjectName(QStringLiteral("files.folder"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    v.recordingsPath->setFont(mono);
    v.folderDetail = detailText(localisedQString("Recordings and their transcripts are kept here, one folder a meeting.",
                                             "Здесь хранятся записи и расшифровки, по папке на встречу."),
                                         2, 460);
    auto* choose = SetupLayout::actionButton(localisedQString("Choose…", "Выбрать…"), [this] { chooseFolder(); });
    choose->setObjectName(QStringLiteral("files.choose"));
    return SetupLayout::row(nullptr, QStringLiteral("folder"), v.recordingsPath, v.folderDetail, {choose});
}

QWidget* SetupForm::keepAudioRow() {
    auto& v = *v_;
    // clicked follows a press by the user and not a state set from code, so refreshGeneral can set
    // the switch without causing a write.
    connect(v.keepAudio, &QAbstractButton::clicked, this, [this] { keepAudioChanged(); });
    return SetupLayout::row(nullptr, QStringLiteral("waveform"),
                            titleLabel(localisedQString("Keep the audio after transcribing", "Оставлять звук после расшифровки")),
                            nullptr, {v.keepAudio});
}

QWidget* SetupForm::trayIconRow() {
    auto& v = *v_;
    // This switch and the taskbar one share a handler, which stores both states together.
    connect(v.menuBarIcon, &QAbstractButton::clicked, this, [this] { iconsChanged(); });
    return SetupLayout::row(
        v.menuBarIcon, std::nullopt, titleLabel(localisedQString("In the system tray", "В системном трее")),
        detailText(localisedQString("Vesk's mark, with the clock beside it while a meeting records. A click opens the "
                                "recording window; the right button opens the menu with everything in it.",
                                "Значок Vesky, во время встречи рядом с ним часы. Клик открывает окно записи, правая "
                                "кнопка мыши — меню со всем остальным."),
                            2, 520),
        {});
}

QWidget* SetupForm::taskbarIconRow() {
    auto& v = *v_;
    connect(v.dockIcon, &QAbstractButton::clicked, this, [this] { iconsChanged(); });
    return SetupLayout::row(
        v.dockIcon, std::nullopt, titleLabel(localisedQString("In the taskbar", "На панели задач")),
        detailText(localisedQString("And in the window switcher. The taskbar never runs out of room the way the tray can, "
                                "and clicking the icon shows the window.",
                                "И в переключателе окон. На панели задач, в отличие от трея, место не кончается, а "
                                "клик по значку открывает окно."),
                            2, 520),
        {});
}

QWidget* SetupForm::autoRecordRow() {
    auto& v = *v_;
    connect(v.autoRecord, &QAbstractButton::clicked, this, [this] { autoRecordToggled(); });
    return SetupLayout::row(v.autoRecord, std::nullopt,
                            titleLabel(localisedQString("Start recording automatically when a call app takes the mic",
                                           "Начинать запись, когда приложение звонка берёт микрофон")),
                            detailText(localisedQString("And stop when it lets go. A call shorter than 45 seconds is "
                                                    "thrown away.",
                                                    "И заканчивать, когда отпустит. Звонок короче 45 секунд не "
                                                    "сохраняется."),
                                                2, 520),
                            {});
}

void SetupForm::showCalendars() {
    if (!v_->calendarList) return;
    // With no service to ask, an empty list is shown, which draws the line about choosing a
    // folder.
    if (!services.calendarItems) return showCalendars(std::vector<CalendarChoice::Item>{});
    QPointer<SetupForm> self(this);
    // Two quick calls ask as 1 and 2. If the answer to 1 arrives last, calendarsAsked_ is already
    // 2 and it is dropped, so calendars of the folder left behind can't replace those of the new
    // one.
    const uint64_t asked = ++calendarsAsked_;
    services.calendarItems([self, asked](std::vector<CalendarChoice::Item> items) {
        // Only the answer to the latest question is shown.
        if (self && self->calendarsAsked_ == asked) self->showCalendars(items);
    });
}

void SetupForm::showCalendars(const std::vector<CalendarChoice::Item>& items) {
    auto& v = *v_;
    if (!v.calendarList) return;
    auto* layout = v.calendarList->layout();
    // takeAt hands over the layout item only, so the widget and the item are deleted separately.
    // The widgets go at once, not later from the event loop, so this must not run inside a click
    // on one of the switches it removes; calendarToggled therefore leaves the list standing.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The configuration lists the calendars that are switched off. One it doesn't mention is on,
    // so a calendar that newly appears in the folder starts switched on.
    std::set<std::string> excluded;
    if (auto list = Config::value(Config::Key::calendarExcluded, Config::load()))
        if (auto items = Config::listValue(*list)) excluded.insert(items->begin(), items->end());
    std::vector<QWidget*> rows;
    for (const auto& item : items) {
        auto* dot = new QLabel(QStringLiteral("●"));
        dot->setFixedWidth(18);
        if (item.color)
            dot->setStyleSheet(QStringLiteral("color: %1;").arg(toQString(*item.color)));
        else
            BrandAppearance::tintText(dot, Tone(Brand::faint));
        auto* account = new QLabel(toQString(item.account));
        QFont f = account->font();
        f.setPixelSize(12);
        account->setFont(f);
        BrandAppearance::tintText(account, Tone(Brand::sub));
        auto* toggle = new VeskSwitch;
        toggle->setObjectName(toQString("calendar." + item.id));
        toggle->setOn(!excluded.count(item.id));
        // Copied for the click handler, which runs long after the list of items passed in here has
        // gone.
        const std::string id = item.id;
        connect(toggle, &QAbstractButton::clicked, this, [this, id, toggle] { calendarToggled(id, toggle->isOn()); });
        rows.push_back(SetupLayout::row(dot, std::nullopt, titleLabel(toQString(item.title)), account, {toggle}));
    }
    if (rows.empty())
        rows.push_back(SetupLayout::row(nullptr, std::nullopt,
                                        titleLabel(localisedQString("Calendars appear here once a calendar folder is chosen above.",
                                                       "Календари появятся здесь, когда выше будет выбрана папка "
                                                       "календаря.")),
                                        nullptr, {}));
    layout->addWidget(SetupLayout::box(rows));
}

// "system" is the default and is stored as no value at all, and so is an item without data; any
// other theme is stored by its raw value.
void SetupForm::themeChanged() {
    const QString value = v_->theme->currentData().toString();
    Config::update(Config::Key::appearance,
                   value.isEmpty() || value == "system" ? std::nullopt : std::optional<nlohmann::json>(value.toStdString()));
}

void SetupForm::windowLanguageChanged() {
    const QString value = v_->windowLanguage->currentData().toString();
    Config::update(Config::Key::interfaceLanguage,
                   value.isEmpty() || value == "auto" ? std::nullopt : std::optional<nlohmann::json>(value.toStdString()));
    // Refreshed right away so that the note about the next start appears or goes as soon as the
    // language is picked.
    refresh();
}

void SetupForm::iconsChanged() {
    // On is the default and is written as no value; only off is stored, as false.
    auto value = [](bool on) { return on ? std::nullopt : std::optional<nlohmann::json>(false); };
    // Both read before the first write: its change notice redraws the switches.
    const bool tray = v_->menuBarIcon->isOn();
    const bool taskbar = v_->dockIcon->isOn();
    Config::update(Config::Key::menuBarIcon, value(tray));
    Config::update(Config::Key::dockIcon, value(taskbar));
}

void SetupForm::autoRecordToggled() {
    Config::update(Config::Key::autoRecordEnabled,
                   v_->autoRecord->isOn() ? std::nullopt : std::optional<nlohmann::json>(false));
}

// Stored as true or false in both directions, unlike the icon and auto-record switches, which
// store nothing for on.
void SetupForm::keepAudioChanged() { Config::update(Config::Key::keepAudio, v_->keepAudio->isOn()); }

// Starts from the list as it is in the configuration now, not as it was when the switches were
// drawn, so changes made elsewhere meanwhile are kept. With a and b excluded, switching b on
// leaves a; switching a on as well leaves nothing, and the setting is then cleared instead of
// being stored as an empty list.
void SetupForm::calendarToggled(const std::string& id, bool on) {
    std::set<std::string> excluded;
    if (auto list = Config::value(Config::Key::calendarExcluded, Config::load()))
        if (auto items = Config::listValue(*list)) excluded.insert(items->begin(), items->end());
    const auto result = CalendarChoice::excluded(excluded, id, on);
    Config::update(Config::Key::calendarExcluded,
                   result.empty() ? std::nullopt : std::optional<nlohmann::json>(nlohmann::json(result)));
}

void SetupForm::chooseFolder() {
    // With no folder configured the picker opens at the default root, the same folder the row
    // shows in that case.
    const fs::path start = Config::recordingsDir().value_or(Config::defaultRoot());
    auto chosen = services.chooseFolder(start, localised("Choose the folder for recordings", "Выберите папку для записей"),
                                        localised("Use folder", "Выбрать папку"));
    // A cancelled picker leaves the configuration and the row as they were.
    if (!chosen) return;
    Config::update(Config::Key::recordingsDir, SetupTexts::homeRelative(*chosen, Home::current().url));
    // A recording that is already running keeps its folder, so the row says where each one goes.
    // refreshGeneral redraws the path but not this line, so the words survive the refresh below.
    if (recording(isRecording))
        v_->folderDetail->setText(localisedQString("The recording in progress stays in the old folder; the next one goes here.",
                                      "Текущая запись останется в старой папке, следующая сохранится здесь."));
    refresh();
}

void SetupForm::openLink(const QString& address) {
    if (address.isEmpty()) return;
    services.open(address.toStdString(), {});
}

// The path label and the two pickers come from row builders that a layout may leave out, hence the
// null checks. The icon switches, the auto-record switch and the recording modes are made in the
// constructor and need none.
void SetupForm::refreshGeneral(const Config::Object& reading) {
    auto& v = *v_;
    if (v.keepAudio) v.keepAudio->setOn(Config::flag(Config::Key::keepAudio, reading));
    if (v.recordingsPath)
        v.recordingsPath->setText(
            toQString(SetupTexts::homeRelative(Config::recordingsDir().value_or(Config::defaultRoot()), Home::current().url)));
    if (v.theme) {
        const int at = v.theme->findData(toQString(Config::appearance()));
        // findData gives -1 for a value that no item carries, and setting that index leaves the
        // pop-up with nothing selected.
        v.theme->setCurrentIndex(at);
    }
    if (v.windowLanguage) {
        const std::string language = Config::text(Config::Key::interfaceLanguage, reading).value_or("auto");
        v.windowLanguage->setCurrentIndex(v.windowLanguage->findData(toQString(language)));
        v.windowLanguageNote->setVisible(windowLanguageWaitsForRestart(language));
    }
    const bool tray = Config::flag(Config::Key::menuBarIcon, reading);
    const bool taskbar = Config::flag(Config::Key::dockIcon, reading);
    v.menuBarIcon->setOn(tray);
    v.dockIcon->setOn(taskbar);
    showIconsNote(reading);
    const bool autoOn = Config::flag(Config::Key::autoRecordEnabled, reading);
    v.autoRecord->setOn(autoOn);
    // Two settings make three choices, and auto-record being off decides first: off gives manual
    // even if asking first is on; on with asking gives ask; on without it gives auto.
    const bool askFirst = Config::flag(Config::Key::autoRecordAskFirst, reading);
    v.recordingModes->select(!autoOn ? QStringLiteral("record.manual")
                                     : askFirst ? QStringLiteral("record.ask") : QStringLiteral("record.auto"));
}

void SetupForm::showIconsNote(const Config::Object& reading) {
    auto& v = *v_;
    const bool tray = Config::flag(Config::Key::menuBarIcon, reading);
    const bool taskbar = Config::flag(Config::Key::dockIcon, reading);
    // The last argument is false in one case only: the tray icon is switched on, the service can
    // tell, and it says the icon is not shown. With the switch off the tray is not asked about,
    // and with no service to ask the icon is taken as shown.
    const auto note = SetupTexts::noIconsNote(tray, taskbar, !tray || !services.trayShown || services.trayShown());
    v.noIconsNote->setText(toQString(note.value_or("")));
    v.noIconsNote->setVisible(note.has_value() && layout_ == Layout::settings);
}

bool SetupForm::windowLanguageWaitsForRestart(const std::string& stored) {
    // The stored value read by the rule the start-up follows ("auto", and a
    // value it does not know, follow the desktop's language), against the
    // language the windows have shown since this copy started.
    std::optional<std::string> configured;
    // With "ru" stored while the windows run in English the result is true and the note appears;
    // storing "en" again makes it false, and the note goes without a restart.
    if (interface_language::fromRawValue(stored)) configured = stored;
    return interface_language::choose(configured, interface_language::systemPreferredLanguages()) !=
           interface_language::current();
}

// ----- Refresh ------------------------------------------------------------

void SetupForm::refresh() {
    // Safe to repeat, as it only copies state into the controls. Writing to the configuration from
    // here would be wrong: the change notice would call refresh again.
    auto& v = *v_;
    refreshAccess();
    const Config::Object reading = Config::load();
    refreshTranscription();
    // Meeting language.
    if (v.language) {
        const auto language = Config::text(Config::Key::transcriptionLanguage, reading);
        int at = -1;
        for (int i = 0; i < v.language->count(); ++i) {
            const QVariant data = v.language->itemData(i);
            // The item without data stands for no language set. A stored language is compared with
            // the items' data, and a missing one matches only that item.
            if (language ? (data.isValid() && data.toString() == toQString(*language)) : !data.isValid()) {
                at = i;
                break;
            }
        }
        // A stored language the list doesn't offer is shown as the first item. Only the display
        // falls back: the configuration keeps its value until the user picks something.
        if (at < 0 && v.language->count() > 0) at = 0;
        v.language->setCurrentIndex(at);
        // The note follows the item actually shown, so after such a fallback it fits what the user
        // sees and not the stored value.
        const QVariant chosen = at >= 0 ? v.language->itemData(at) : QVariant();
        const auto note = SetupTexts::noteForLanguage(chosen.isValid() ? std::optional<std::string>(
                                                                             chosen.toString().toStdString())
                                                                       : std::nullopt);
        v.languageNote->setText(toQString(note.value_or("")));
        v.languageNote->setVisible(note.has_value());
    }
    refreshLive(reading);
    refreshSummaries(reading);
    refreshGeneral(reading);
    if (showsConfigProblems) {
        // The problems are looked for in the file itself, not in the loaded settings, and each
        // gets its own line.
        const auto problems = Config::problems(Config::file());
        QStringList lines;
        for (const auto& p : problems) lines << toQString(p.explanation());
        v.configProblems->setText(lines.join('\n'));
        v.configProblems->setVisible(!lines.isEmpty());
    } else {
        v.configProblems->clear();
        v.configProblems->hide();
    }
    refreshWizardSummaries();
    refreshWizardDictation();
    highlightNextGrant();
    // Called last, so an owner that asks for progress() or reads the controls in response finds
    // them up to date.
    if (onStateChange) onStateChange();
}

// Goes further than refresh: it also probes the notification service, asks for the calendars and
// looks for the summary tools. Those start work outside the form, so they belong to opening the
// page and not to every configuration change.
void SetupForm::reload() {
    // A download may still be running from before with nothing following its size; the watch is
    // started again only then, so there are never two.
    if (parakeetDownload_ && !parakeetProgress_) watchParakeetSize();
    probeNotifications();
    refresh();
    if (layout_ == Layout::settings) showCalendars();
    detectTools();
}

void SetupForm::cameBack() {
    auto* view = v_->view.data();
    // A widget without a parent is its own window, so the last test skips a form that has not been
    // placed yet; the others skip one that is gone or not on screen.
    if (!view || !view->window() || !view->window()->isVisible() || view->window() == view) return;
    refresh();
    // From here on it is about summary tools, and only in a wizard that has already looked for
    // them once.
    if (layout_ != Layout::wizard || !summaryLooked_) return;
    auto backend = Config::summary(Config::load()).backend;
    // For the search "vesky" is treated like "auto". The stored setting is not changed.
    if (backend == "vesky") backend = "auto";
    const auto reading = Config::load();
    // The user may have installed a tool or added a key while away. The search runs again only if
    // the chosen way to summarise was not found, so a working setup isn't searched on every
    // return.
    if (!SetupSelection::summaryFound(backend, summaryToolRuns_, Config::anthropicKey().has_value(),
                                      Credentials::summaryOpenAIKey(reading).has_value()))
        detectTools();
}

// ----- Snapshot -----------------------------------------------------------

SetupProgress SetupForm::progress() {
    // Collects a snapshot from the services, the configuration and the form's own download flags.
    // Nothing in it updates by itself, so callers ask for a new one after a change.
    SetupProgress p;
    auto& m = p.machine;
    m.loginItem = services.loginItemState();
    m.microphone = services.microphoneState();
    m.systemAudio = systemAudio();
    const auto stored = services.storedTranscription();
    // A missing model is reported only when transcription is stored as local and its model is not
    // on disk; otherwise the field stays empty.
    if (stored.local && !localModelIsDownloaded()) m.missingLocalModel = stored.localEngine;
    m.localModelDownloading = anyLocalDownload();
    const auto reading = Config::load();
    m.liveModelWanted = Config::liveTranscriptionEnabled(reading);
    // The model is asked about only when live transcription is on, so false here means not ready
    // or not wanted; read it together with liveModelWanted. With no meeting language set, an empty
    // string is passed.
    m.liveModelReady = m.liveModelWanted &&
                       services.liveModelReady(Config::text(Config::Key::transcriptionLanguage, reading).value_or(""));
    m.liveModelDownloading = liveDownloading_;
    m.summaryToolMissing = chosenSummaryIsMissing();
    return p;
}

}  // namespace scribwell
