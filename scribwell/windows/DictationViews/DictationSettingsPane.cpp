/*
 * Shows the dictation settings as one page and keeps it in step with the config and the dictation
 * controller. Changes made by the user go out through write(); what the page shows comes back
 * through refresh(), which reads config, permissions, models and controller status afresh. The
 * controls exist from construction, but join a page when view() is first called. Choosing a new
 * key is a mode of its own: beginCapture() pauses the controller's key and sends the application's
 * input to captureEvent(), until endCapture() undoes both.
 */
#include "scribwell/windows/DictationViews/DictationSettingsPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "platform/input/KeySymbols.h"
#include "platform/input/SyntheticKeys.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Dictation/DictationKeyCodes.h"
#include "scribwell/core/Dictation/DictationKeyTracker.h"
#include "scribwell/core/Setup/DictationModelChoice.h"
#include "scribwell/core/Setup/SetupPermissions.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskToggle.h"
#include "scribwell/windows/DictationViews/DictationDictionaryEditor.h"

namespace scribwell {

namespace {
using Kind = DictationController::Status::Kind;

// Writes a setting; the key's default removes it from config.json.
void write(Config::Key key, const Config::Json& value, const Config::Json& fallback) {
    // With "parakeet" as the fallback, choosing Parakeet passes an empty optional and choosing
    // GigaAM passes the string. The fallback given by a caller therefore has to be the default
    // that reading the key yields, or a choice would be lost.
    Config::update(key, value == fallback ? std::nullopt : std::optional<Config::Json>(value));
}

// The value travels as the item's data, apart from the title. select() and the handlers in build()
// work on that data, so refresh() can rewrite titles without touching what is stored.
void fill(VeskPopUp* popup, const std::vector<std::pair<QString, QString>>& items) {
    popup->clear();
    for (const auto& [title, value] : items) popup->addItem(title, value);
}

// Selects the item carrying `value`; none matching keeps the selection.
void select(VeskPopUp* popup, const QString& value) {
    const int index = popup->findData(value);
    if (index >= 0) {
        // The selection here follows the config and is no choice of the user, so listeners to the
        // pop-up's index hear nothing of it.
        const QSignalBlocker quiet(popup);
        popup->setCurrentIndex(index);
    }
}

QLabel* detail(const QString& text) { return SetupLayout::detail(text, 3, 560); }

// A wrapping note of the form whose height the form asks at the width it is
// shown at, at most 560: asked at the form's whole width it would count
// fewer lines than it shows, and the rows under it would be squeezed.
class NoteLabel : public QLabel {
public:
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

// Starts without text: refresh() fills the note and hides it while it has nothing to say.
QLabel* note(const BrandColour& colour) {
    auto* label = new NoteLabel;
    label->setFont(SetupLayout::detailFont());
    label->setWordWrap(true);
    label->setMaximumWidth(560);
    BrandAppearance::tintText(label, Tone(colour));
    return label;
}

// The fixed width of the title lines up the controls of all rows made here. The row takes over the
// control as its child through the layout.
QWidget* labelled(const QString& title, QWidget* control) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* label = new QLabel(title);
    label->setFont(SetupLayout::titleFont());
    label->setFixedWidth(200);
    h->addWidget(label, 0, Qt::AlignVCenter);
    h->addWidget(control, 0, Qt::AlignVCenter);
    h->addStretch(1);
    return row;
}

// The X key symbol of a key event: the platform's own, else one read from
// Qt's key (a platform without native key symbols).
unsigned long keysymOf(const QKeyEvent* e) {
    if (e->nativeVirtualKey()) return e->nativeVirtualKey();
    // Letters, digits and function keys follow one another in both numberings, so one named symbol
    // and an offset cover a whole run: Key_C is 2 after Key_A, which gives the symbol of "a" plus
    // 2, that of "c". A name the platform doesn't know gives 0.
    const auto named = [](const std::string& name, int offset = 0) -> unsigned long {
        const auto symbol = platform::keySymbolNamed(name);
        return symbol ? *symbol + static_cast<unsigned long>(offset) : 0;
    };
    const int k = e->key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return named("a", k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return named("0", k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return named("F1", k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Space: return named("space");
        case Qt::Key_Escape: return named("Escape");
        case Qt::Key_Return: return named("Return");
        case Qt::Key_Tab: return named("Tab");
        // Qt's key code does not tell left from right, so on this path a modifier counts as the
        // left one.
        case Qt::Key_Control: return named("Control_L");
        case Qt::Key_Shift: return named("Shift_L");
        case Qt::Key_Alt: return named("Alt_L");
        case Qt::Key_Meta: return named("Super_L");
        case Qt::Key_CapsLock: return named("Caps_Lock");
        default: return 0;
    }
}

// Translates Qt's modifiers into the bits DictationKey uses, where Alt is option and Super is
// command. Ctrl+Alt held together gives control | option.
uint64_t modifierFlags(Qt::KeyboardModifiers m) {
    uint64_t f = 0;
    if (m & Qt::ControlModifier) f |= DictationKey::Modifiers::control;
    if (m & Qt::AltModifier) f |= DictationKey::Modifiers::option;
    if (m & Qt::ShiftModifier) f |= DictationKey::Modifiers::shift;
    if (m & Qt::MetaModifier) f |= DictationKey::Modifiers::command;
    return f;
}

// Null means the code is not a modifier that can serve as a key by itself. captureEvent() asks
// only whether a row exists.
const DictationKey::LoneModifier* loneRow(int64_t code) {
    for (const auto& row : DictationKey::loneModifiers())
        if (row.code == code) return &row;
    return nullptr;
}
}  // namespace

// Watches the whole application's input while a new key is being chosen.
class DictationSettingsPane::CaptureFilter : public QObject {
public:
    // The pane owns its filter and drops it in endCapture(), so the reference doesn't outlive the
    // pane. What captureEvent() returns is what Qt sees: true stops the event before it reaches
    // its receiver.
    explicit CaptureFilter(DictationSettingsPane& pane) : pane_(pane) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return pane_.captureEvent(watched, event); }

private:
    DictationSettingsPane& pane_;
};

// Controls are made here without a parent and without most of their texts; build() places them and
// refresh() fills them. Until build() has run they belong to this object, which the destructor has
// to take into account.
DictationSettingsPane::DictationSettingsPane()
    : keyboardAccess([] { return platform::SyntheticKeys::available(); }),
      dictionaryEditor_(std::make_unique<DictationDictionaryEditor>(DictationDictionary{DictationDictionary::defaultFile()})) {
    enabled_ = new VeskToggle;
    status_ = new QLabel;
    retry_ = new VeskButton(QString(), VeskButton::Kind::secondary, VeskButton::Size::small);
    keyName_ = new QLabel;
    keyChange_ = new VeskButton(QString(), VeskButton::Kind::secondary, VeskButton::Size::small);
    keyHint_ = new QLabel;
    enginePopup_ = new VeskPopUp;
    engineNote_ = note(Brand::sub);
    switchNote_ = note(Brand::warning);
    meetingPopup_ = new VeskPopUp;
    cleanupPopup_ = new VeskPopUp;
    cleanupNote_ = detail(QString());
    historyEnabled_ = new VeskToggle;
    barEnabled_ = new VeskToggle;
    micRow_ = new AccessRow(localisedQString("Microphone", "Микрофон"),
                            localisedQString("To hear what you say while the key is held, and only then.",
                              "Чтобы слышать вас, пока клавиша нажата, и только тогда."),
                            localisedQString("Allow", "Разрешить"), localisedQString("granted", "разрешено"), false);
    keyboardRow_ = new AccessRow(
        localisedQString("Keyboard access", "Доступ к клавиатуре"),
        localisedQString("To notice the key being held and to press Ctrl+V for you. This app reads only whether your key is down.",
          "Чтобы заметить, что клавиша нажата, и нажать за вас Ctrl+V. Приложение смотрит только, нажата ли ваша "
          "клавиша."),
        localisedQString("Check again", "Проверить снова"), localisedQString("granted", "разрешено"), false);
    // Both observers may fire before the page exists; refresh() does nothing until then. They
    // capture this, so the destructor must let go of them before the controls are deleted.
    configWatch_ = ConfigWatch::observe([this] { refresh(); });
    statusObserver_ = NotificationCenter::defaultCenter().addObserver(DictationController::statusChanged, [this] {
        if (view_) refresh();
    });
}

// The order matters. endCapture() comes first because it takes the filter off the application,
// gives the controller its key back and refreshes controls that must still exist. The observers go
// next, so no notice can reach deleted controls. A controller that was set must still be alive if
// a capture is open here.
DictationSettingsPane::~DictationSettingsPane() {
    endCapture();
    NotificationCenter::defaultCenter().removeObserver(statusObserver_);
    configWatch_ = {};
    if (built_) {
        // Once built, the controls are children of the page and go with it; deleting them one by
        // one as well would free them twice.
        delete view_.data();
    } else {
        // Controls made for a view that was never built.
        for (QWidget* w : std::initializer_list<QWidget*>{enabled_, status_, retry_, keyName_, keyChange_, keyHint_,
                                                          enginePopup_, engineNote_, switchNote_, meetingPopup_,
                                                          cleanupPopup_, cleanupNote_,
                                                          historyEnabled_, barEnabled_, micRow_, keyboardRow_})
            delete w;
    }
}

QWidget* DictationSettingsPane::view() {
    if (!built_) build();
    return view_;
}

// Null is accepted: refresh() then works from the config and the permissions alone. The pane
// doesn't own the controller, so whoever sets it must clear it here before it goes away.
void DictationSettingsPane::setController(DictationController* controller) {
    controller_ = controller;
    if (view_) refresh();
}

// Runs once, on the first view(). view_ is set before anything else because refresh(), called at
// the end, returns at once without it. Texts that depend on state are left to that refresh; only
// fixed ones are set here.
void DictationSettingsPane::build() {
    auto* page = new FlippedStackView;
    page->setObjectName(QStringLiteral("dictation.pane"));
    view_ = page;
    built_ = true;
    page->stack()->setContentsMargins(20, 18, 20, 18);
    page->stack()->setSpacing(14);

    enabled_->setText(localisedQString("Dictate by holding a key", "Диктовка по удержанию клавиши"));
    enabled_->setFont(SetupLayout::titleFont());
    enabled_->setObjectName(QStringLiteral("dictation.enabled"));
    // Connected to clicked, which Qt does not emit when code sets the checked state, so a refresh
    // that moves the switch does not write the setting back.
    QObject::connect(enabled_, &QAbstractButton::clicked, page, [this] {
        const bool on = enabled_->isOn();
        // Only a model that runs here can be switched on; the note under
        // the switch says which it needs.
        if (on && !DictationModelChoice::of(Config::dictationEngine()).runs()) {
            // The click has already flipped the switch, while the config still says off:
            // refreshing from the config flips it back. This holds even if the model stopped being
            // able to run after the last refresh.
            refresh();
            return;
        }
        write(Config::Key::dictationEnabled, on, false);
        if (!on) return;
        // The system is asked only when it has not been asked before. A microphone already refused
        // is left to the row below, which leads to the settings instead.
        if (SetupPermissions::microphone() == SetupPermissions::State::notAsked) SetupPermissions::requestMicrophone();
        // No prompt exists for keyboard access: look again at once.
        if (controller_) controller_->settle();
        refresh();
    });
    page->addView(enabled_);
    switchNote_->setObjectName(QStringLiteral("dictation.switchNote"));
    page->addView(switchNote_);
    page->addView(detail(localisedQString("Hold the key, speak, let go: the text appears wherever the cursor is, in any application. It "
                           "is recognised on this computer, and sent nowhere unless you choose tidying below.",
                           "Держите клавишу, говорите, отпустите: текст появится там, где курсор, в любом приложении. "
                           "Распознаётся на этом компьютере и никуда не отправляется, если не включить «Приводить текст "
                           "в порядок».")));

    auto* statusRow = new QWidget;
    auto* sr = new QHBoxLayout(statusRow);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->setSpacing(8);
    status_->setObjectName(QStringLiteral("dictation.status"));
    status_->setFont(SetupLayout::statusFont());
    status_->setWordWrap(true);
    status_->setMaximumWidth(480);
    retry_->setTitle(localisedQString("Try again", "Ещё раз"));
    retry_->setObjectName(QStringLiteral("dictation.retry"));
    QObject::connect(retry_, &QAbstractButton::clicked, page, [this] {
        // The button does nothing while dictation is off, so a click can't load a model for a
        // feature that isn't in use. The load is started before settle(), which lets the
        // controller take stock of it.
        if (!controller_ || !controller_->settings().enabled) return;
        controller_->loadRecognizer();
        controller_->settle();
    });
    // The line takes the row's width (up to its own 480), so a sentence
    // wraps at that width and not at its first words.
    sr->addWidget(status_, 1, Qt::AlignVCenter);
    sr->addWidget(retry_, 0, Qt::AlignVCenter);
    sr->addStretch(1);
    page->addView(statusRow);

    micRow_->setIdentifier(QStringLiteral("dictation.microphone"));
    micRow_->onAct = [this] {
        // A refused microphone: the sound settings open where a mixer is
        // installed, and the row looks again either way.
        if (SetupPermissions::microphone() == SetupPermissions::State::denied)
            SetupPermissions::openSettings(SetupPermissions::Pane::microphone);
        else
            SetupPermissions::requestMicrophone();
        refresh();
        if (controller_) controller_->settle();
    };
    keyboardRow_->setIdentifier(QStringLiteral("dictation.accessibility"));
    // The controller settles first, since refresh() takes the state of this row from its status
    // while dictation is on. The microphone row can refresh first because its state is read from
    // the permissions directly.
    keyboardRow_->onAct = [this] {
        if (controller_) controller_->settle();
        refresh();
    };
    page->addView(micRow_);
    page->addView(keyboardRow_);

    auto* keyStack = new QWidget;
    auto* ks = new QHBoxLayout(keyStack);
    ks->setContentsMargins(0, 0, 0, 0);
    ks->setSpacing(10);
    keyName_->setObjectName(QStringLiteral("dictation.key"));
    keyName_->setFont(Fonts::system(13, QFont::Medium));
    keyChange_->setObjectName(QStringLiteral("dictation.keyChange"));
    QObject::connect(keyChange_, &QAbstractButton::clicked, page, [this] { keyChangeClicked(); });
    ks->addWidget(keyName_);
    ks->addWidget(keyChange_);
    page->addView(labelled(localisedQString("Key to hold", "Клавиша"), keyStack));
    keyHint_->setObjectName(QStringLiteral("dictation.keyHint"));
    keyHint_->setFont(SetupLayout::detailFont());
    keyHint_->setWordWrap(true);
    // A fixed width, unlike the notes with their maximum: the hint changes during a capture, and
    // its lines wrap at the same place whatever the text.
    keyHint_->setFixedWidth(560);
    page->addView(keyHint_);

    barEnabled_->setText(localisedQString("Show a button at the edge of the screen", "Показывать кнопку на краю экрана"));
    barEnabled_->setObjectName(QStringLiteral("dictation.bar"));
    QObject::connect(barEnabled_, &QAbstractButton::clicked, page,
                     [this] { write(Config::Key::dictationBar, barEnabled_->isOn(), true); });
    page->addView(barEnabled_);
    page->addView(detail(localisedQString("Click it to start without holding a key, click the tick to paste. It works without keyboard "
                           "access too: the text is then copied, and you paste it with Ctrl+V.",
                           "Клик начинает диктовку без удержания клавиши, клик по галочке вставляет текст. Работает и "
                           "без доступа к клавиатуре: тогда текст копируется, а вставляете вы сами через Ctrl+V.")));

    // These titles stand only until the first refresh(), which puts the model's own title in their
    // place. The data strings must stay "parakeet" and "gigaam": refresh() maps them back to
    // engines, and they are what goes into the config.
    fill(enginePopup_, {{QStringLiteral("Parakeet"), QStringLiteral("parakeet")},
                        {localisedQString("GigaAM (Russian only)", "GigaAM (только русский)"), QStringLiteral("gigaam")}});
    enginePopup_->setObjectName(QStringLiteral("dictation.engine"));
    fill(meetingPopup_, {{localisedQString("Leave the dictation out of the recording", "Не записывать диктовку во встречу"),
                          QStringLiteral("exclude")},
                         {localisedQString("Keep the dictation in the recording", "Оставлять диктовку в записи"), QStringLiteral("include")}});
    meetingPopup_->setObjectName(QStringLiteral("dictation.meetingMic"));
    // The data strings have to equal what DictationCleanup::rawValue() gives, since refresh()
    // finds the item by it; a string that differs would leave the old selection standing.
    fill(cleanupPopup_, {{localisedQString("Off", "Выключено"), QStringLiteral("off")},
                         {localisedQString("Claude Code on this computer", "Claude Code на этом компьютере"), QStringLiteral("claude-cli")},
                         {localisedQString("Anthropic API key", "Ключ Anthropic API"), QStringLiteral("anthropic-api")},
                         {localisedQString("OpenAI API key", "Ключ OpenAI API"), QStringLiteral("openai-api")},
                         {QStringLiteral("Ollama"), QStringLiteral("ollama")}});
    cleanupPopup_->setObjectName(QStringLiteral("dictation.cleanup"));
    // Shared by the three pop-ups. The fallback is kept as a bare pointer until a choice is made,
    // so it must be a string literal or something else that lives as long as the pop-up.
    auto chosen = [](VeskPopUp* popup, Config::Key key, const char* fallback) {
        // activated comes from the user's choice and not from setCurrentIndex(), so select() can't
        // cause a write. An index below 0, or an item without a string, leaves the config alone.
        QObject::connect(popup, &QComboBox::activated, popup, [popup, key, fallback](int index) {
            const QVariant value = popup->itemData(index);
            if (index < 0 || value.typeId() != QMetaType::QString) return;
            write(key, value.toString().toStdString(), std::string(fallback));
        });
    };
    chosen(enginePopup_, Config::Key::dictationEngine, "parakeet");
    chosen(meetingPopup_, Config::Key::dictationMeetingMic, "exclude");
    chosen(cleanupPopup_, Config::Key::dictationCleanup, "off");
    page->addView(labelled(localisedQString("Speech model", "Модель"), enginePopup_));
    engineNote_->setObjectName(QStringLiteral("dictation.engineNote"));
    page->addView(engineNote_);
    page->addView(labelled(localisedQString("During a recorded meeting", "Во время записи встречи"), meetingPopup_));
    page->addView(detail(localisedQString("Either way, a call you are on hears you: its app has the microphone too.",
                           "В любом случае вас слышат в самом звонке: микрофон открыт и у его приложения.")));
    page->addView(labelled(localisedQString("Tidy the text", "Приводить текст в порядок"), cleanupPopup_));
    cleanupNote_->setObjectName(QStringLiteral("dictation.cleanupNote"));
    page->addView(cleanupNote_);

    auto* historyRow = new QWidget;
    auto* hr = new QHBoxLayout(historyRow);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->setSpacing(10);
    historyEnabled_->setText(localisedQString("Keep a history of the text on this computer", "Хранить историю текста на этом компьютере"));
    historyEnabled_->setObjectName(QStringLiteral("dictation.history"));
    QObject::connect(historyEnabled_, &QAbstractButton::clicked, page,
                     [this] { write(Config::Key::dictationHistory, historyEnabled_->isOn(), true); });
    auto* open = new VeskButton(localisedQString("Open history…", "Открыть историю…"), VeskButton::Kind::secondary, VeskButton::Size::small);
    open->setObjectName(QStringLiteral("dictation.showHistory"));
    QObject::connect(open, &QAbstractButton::clicked, page, [this] {
        if (onShowHistory) onShowHistory();
    });
    hr->addWidget(historyEnabled_);
    hr->addWidget(open);
    hr->addStretch(1);
    page->addView(historyRow);

    auto* dictionaryTitle = new QLabel(localisedQString("Dictionary", "Словарь"));
    dictionaryTitle->setFont(SetupLayout::titleFont());
    page->addView(dictionaryTitle);
    page->addView(detail(localisedQString("When the model keeps writing a word wrong, say how it should be. Whole words only; capital "
                           "letters and ё do not matter. Dictation only, not meetings.",
                           "Если модель раз за разом пишет слово неверно, укажите, как надо. Заменяются целые слова, "
                           "заглавные буквы и ё не важны. Только в диктовке, не во встречах.")));
    page->addView(dictionaryEditor_->view());
    // Up to here the key name, the notes, the status and the switch positions are still blank or
    // at their initial state; this fills them before the page is first returned.
    refresh();
}

// ----- refreshing ----------------------------------------------------------------------

DictationSettingsPane::Description DictationSettingsPane::describe(const DictationController::Status& status,
                                                                     const DictationKey& key) {
    switch (status.kind) {
        case Kind::loading:
            // The fraction is cut, not rounded: 0.5 reads 50% and 0.999 reads 99%, so 100% does
            // not appear before the download is complete. Without a fraction the model is said to
            // be loading.
            if (status.fraction)
                return {localisedQString("Downloading the speech model: ", "Скачивается модель: ") +
                            QString::number(int(*status.fraction * 100)) + QStringLiteral("%"),
                        false, false};
            return {localisedQString("Loading the speech model…", "Модель загружается…"), false, false};
        case Kind::failed:
            // A model that is not published for this computer is said plainly, where a copy goes included.
            if (auto missing = UnpublishedModel::named(status.text))
                return {toQString(UnpublishedModel::sentence(*missing)), false, true};
            return {localisedQString("The speech model did not load: ", "Модель не загрузилась: ") + toQString(status.text), false, true};
        case Kind::off: return {};
        case Kind::needsMicrophone: return {localisedQString("Waiting for the microphone.", "Ждёт разрешения на микрофон."), false, false};
        case Kind::needsAccessibility:
            // The controller says why keys can't be watched here, when it knows.
            if (!status.text.empty()) return {toQString(status.text), false, false};
            return {localisedQString("Waiting for keyboard access.", "Ждёт доступа к клавиатуре."), false, false};
        case Kind::ready:
            return {localisedQString("Ready. Hold ", "Готово. Держите клавишу «") + toQString(key.title()) + localisedQString(" and speak.", "» и говорите."),
                    true, false};
    }
    return {};
}

// The three choices that send text over the internet share one warning, so they can't drift apart;
// Claude Code adds its delay in the middle. Ollama has a text of its own because the phrase goes
// to the user's server. refresh() calls this with the configured choice.
QString DictationSettingsPane::cleanupWords(DictationCleanup::Choice choice) {
    using C = DictationCleanup::Choice;
    switch (choice) {
        case C::off:
            return localisedQString("A model can add punctuation and remove filler words. Off: nothing leaves this computer.",
                     "Модель может расставить знаки и убрать слова-паразиты. Сейчас выключено: ничего не покидает этот "
                     "компьютер.");
        case C::claudeCLI:
        case C::anthropicAPI:
        case C::openAIAPI: {
            QString text = localisedQString("Each phrase goes over the internet to this provider, except from password fields.",
                             "Каждая фраза уходит через интернет этому провайдеру, кроме диктовки в поля паролей.");
            if (choice == C::claudeCLI)
                text += localisedQString(" Through Claude Code a phrase takes 5 to 20 seconds.", " Через Claude Code фраза занимает 5–20 секунд.");
            text += localisedQString(" If the model is slow or wrong, the text is pasted as heard; a tap of the key pastes it at once.",
                      " Если модель медлит или ошибается, вставляется как распознано; нажатие клавиши вставляет сразу.");
            return text;
        }
        case C::ollama:
            return localisedQString("The phrase goes to your Ollama server and is pasted a moment later. If the model is slow or wrong, "
                     "the text is pasted as heard.",
                     "Фраза уходит на ваш сервер Ollama и вставляется чуть позже. Если модель медлит или ошибается, "
                     "вставляется как распознано.");
    }
    return {};
}

// Gives the reason a pressed key was not taken, together with a way out. captureEvent() stores the
// result in refusal_, and refresh() shows it in place of the usual hint.
QString DictationSettingsPane::words(DictationKeyCapture::Refusal refusal) {
    using R = DictationKeyCapture::Refusal;
    switch (refusal) {
        case R::typingKey:
            return localisedQString("You type with that key, and it would stop typing everywhere. Add Ctrl or Alt, or use F1–F20.",
                     "Этой клавишей вы печатаете, и она перестанет печатать везде. Добавьте Ctrl или Alt либо возьмите "
                     "F1–F20.");
        case R::commandShortcut:
            return localisedQString("Super with one key is a shortcut the desktop relies on, and it would stop working everywhere. Add "
                     "Ctrl, Alt or Shift.",
                     "Super с одной клавишей — сочетание, на которое рассчитывает рабочий стол, и оно перестанет "
                     "работать везде. Добавьте Ctrl, Alt или Shift.");
        case R::capsLock:
            return localisedQString("Caps Lock cannot be held: the keyboard reports only whether it is on.",
                     "Caps Lock нельзя удерживать: клавиатура сообщает только, включён ли он.");
        case R::severalModifiers:
            return localisedQString("Several modifiers alone do not work yet. Take one, or add an ordinary key to them.",
                     "Несколько модификаторов без обычной клавиши пока не работают. Возьмите один или добавьте к ним "
                     "обычную клавишу.");
    }
    return {};
}

// Returns a warning for Ctrl with one of four keys, and nothing for any other key. The key isn't
// refused: hint() shows the text and refresh() uses the same answer to tint it as a warning.
std::optional<QString> DictationSettingsPane::editingChordWarning(const DictationKey& key) {
    // The chords every program of the desktop edits with: as the dictation
    // key one is kept from them whenever dictation can run.
    if (key.lone || key.modifiers.rawValue != DictationKey::Modifiers::control) return std::nullopt;
    const char* english = nullptr;
    const char* russian = nullptr;
    switch (key.keyCode) {
        case 9: english = "Paste", russian = "Вставить"; break;
        case 8: english = "Copy", russian = "Копировать"; break;
        case 7: english = "Cut", russian = "Вырезать"; break;
        case 6: english = "Undo", russian = "Отменить"; break;
        default: return std::nullopt;
    }
    const std::string title = key.title();
    return localisedQString(title + " is \u201c" + english + "\u201d in almost every program. As the dictation key it "
                                "stops reaching them whenever dictation can run. Choose another key, such as "
                                "Ctrl+Alt+Space.",
                            title + " \u2014 это \u00ab" + russian + "\u00bb почти во всех программах. Став клавишей "
                                "диктовки, она перестанет до них доходить, пока диктовка может работать. Выберите "
                                "другую клавишу, например Ctrl+Alt+Пробел.");
}

// One hint at most is shown, and the chord warning goes first because it is the one that refresh()
// tints. An empty result hides the hint line.
QString DictationSettingsPane::hint(const DictationKey& key) {
    if (auto editing = editingChordWarning(key)) return *editing;
    // rfind with position 0 tests for a prefix, so this covers each key whose name begins with
    // "left_", plus the right Shift. Other right-hand modifiers pass without a hint.
    if (key.lone && (key.lone->name.rfind("left_", 0) == 0 || key.lone->name == "right_shift"))
        return localisedQString("You probably use this key in shortcuts: each time, the strip will show for a moment and the "
                 "microphone will open and close. Right Super is quieter.",
                 "Этой клавишей вы, скорее всего, пользуетесь в сочетаниях: при каждом из них на миг появится полоска "
                 "и откроется микрофон. С правым Super такого меньше.");
    // The desktop's keyboards report no Fn key: it parses but never fires.
    if (key == DictationKey::fn())
        return localisedQString("This system does not report the Fn key: choose another key.",
                 "Эта система не сообщает о клавише Fn: выберите другую клавишу.");
    return {};
}

// Brings every control in line with the current state and writes nothing to the config, so it can
// be called after any change, and repeatedly. It reads the config once for the flags below, and
// works out the model's state early because the switch, the notes and the status line depend on
// it.
void DictationSettingsPane::refresh() {
    if (!view_) return;
    const Config::Object config = Config::load();
    const bool on = Config::flag(Config::Key::dictationEnabled, config);
    const DictationKey key = DictationKey::configured(Config::dictationKeyText());
    enabled_->setOn(on);

    // While a capture runs, the same button cancels it, as keyChangeClicked() does; the configured
    // key comes back into view when endCapture() refreshes.
    if (capture_) {
        keyName_->setText(localisedQString("Press a key or a combination…", "Нажмите клавишу или сочетание…"));
        keyChange_->setTitle(localisedQString("Cancel", "Отмена"));
    } else {
        keyName_->setText(toQString(key.title()));
        keyChange_->setTitle(localisedQString("Change…", "Изменить…"));
    }

    const Config::DictationEngine chosen = Config::dictationEngine();
    select(enginePopup_, chosen == Config::DictationEngine::gigaam ? QStringLiteral("gigaam") : QStringLiteral("parakeet"));
    // Each model as it stands on this computer: one that can't run says so
    // beside its name and can't be taken, and the note under the pop-up
    // says why and what helps.
    std::optional<DictationModelChoice> chosenModel;
    bool anyRuns = false;
    QStringList whyNot;
    // Single items can be disabled only through QStandardItemModel, the model QComboBox uses by
    // default. With another model the cast gives null: the entries then stay selectable, but still
    // show the reason in title and tool tip.
    auto* models = qobject_cast<QStandardItemModel*>(enginePopup_->model());
    for (int i = 0; i < enginePopup_->count(); ++i) {
        const auto engine = enginePopup_->itemData(i).toString() == QStringLiteral("gigaam") ? Config::DictationEngine::gigaam
                                                                                           : Config::DictationEngine::parakeet;
        const auto model = DictationModelChoice::of(engine);
        QString title = toQString(model.title());
        if (!model.runs()) title += QStringLiteral(" (") + toQString(model.shortly) + QStringLiteral(")");
        enginePopup_->setItemText(i, title);
        // The empty value matters too: it clears the old tool tip once a model that could not run
        // becomes able to.
        enginePopup_->setItemData(i, model.whyNot ? QVariant(toQString(*model.whyNot)) : QVariant(), Qt::ToolTipRole);
        if (models)
            if (QStandardItem* item = models->item(i)) item->setEnabled(model.runs());
        // A model that can't run must carry a whyNot, which is read here without a check and again
        // for the status line. With two models the note has up to two lines, in the order of the
        // pop-up.
        if (model.runs())
            anyRuns = true;
        else
            whyNot << toQString(*model.whyNot);
        if (engine == chosen) chosenModel = model;
    }
    engineNote_->setText(whyNot.join(QLatin1Char('\n')));
    engineNote_->setVisible(!whyNot.isEmpty());
    // If no item matched the configured engine, it counts as able to run. So a false chosenRuns
    // implies that chosenModel is set, which the status line below relies on when it reads its
    // reason.
    const bool chosenRuns = !chosenModel || chosenModel->runs();
    // Switched on only with a model that runs; switched off always.
    enabled_->setEnabled(on || chosenRuns);
    QString switchWhy;
    // Explains a switch that is greyed out, and only that. While dictation is on the switch can
    // still be turned off, and the status line gives the reason instead. The wording depends on
    // whether choosing another model would help: one of two able to run points to the pop-up, none
    // points to what each needs.
    if (!on && !chosenRuns)
        switchWhy = anyRuns ? localisedQString("The chosen speech model can't run on this computer: choose one that runs under "
                                               "\u201cSpeech model\u201d below, and dictation can be switched on.",
                                               "Выбранная модель не работает на этом компьютере: выберите ниже, в "
                                               "\u00abМодель\u00bb, ту, что работает, \u2014 тогда диктовку можно включить.")
                            : localisedQString("Dictation needs a speech model that runs on this computer, and none does yet: "
                                               "what each needs is under \u201cSpeech model\u201d below.",
                                               "Для диктовки нужна модель, которая работает на этом компьютере, а такой пока "
                                               "нет: что нужно каждой, написано ниже, в \u00abМодель\u00bb.");
    switchNote_->setText(switchWhy);
    switchNote_->setVisible(!switchWhy.isEmpty());
    select(meetingPopup_, Config::dictationMeetingMic() == Config::DictationMeetingMic::include ? QStringLiteral("include")
                                                                                                : QStringLiteral("exclude"));
    const auto cleanup = Config::dictationCleanup();
    select(cleanupPopup_, toQString(DictationCleanup::rawValue(cleanup)));
    cleanupNote_->setText(cleanupWords(cleanup));
    historyEnabled_->setOn(Config::flag(Config::Key::dictationHistory, config));
    barEnabled_->setOn(Config::flag(Config::Key::dictationBar, config));

    const auto microphone = SetupPermissions::microphone();
    std::optional<QString> micAction;
    // The refused state alone gets its own button label; the other states pass nothing and leave
    // the label to the row.
    if (microphone == SetupPermissions::State::denied) micAction = localisedQString("Check again", "Проверить ещё раз");
    micRow_->update(microphone, std::nullopt, std::nullopt, micAction);
    // A running controller knows best whether keys can be watched here
    // (whichever way the desktop offers them); before it runs, ask directly.
    const bool keys = controller_ && controller_->settings().enabled
                          ? controller_->status().kind != Kind::needsAccessibility
                          : keyboardAccess && keyboardAccess();
    keyboardRow_->update(keys ? AccessRow::State::granted : AccessRow::State::notAsked);

    QString hintText;
    // A refusal outranks the capture prompt, so it stays readable while the capture goes on. The
    // hint about the configured key returns when the capture has ended.
    if (refusal_)
        hintText = *refusal_;
    else if (capture_)
        hintText = localisedQString("Hold it for as long as you speak. One modifier alone, a function key, or a combination such as "
                     "Ctrl+Alt+Space. Esc cancels.",
                     "Эту клавишу вы будете держать, пока говорите. Подойдёт один модификатор, F-клавиша или сочетание "
                     "вроде Ctrl+Alt+Пробел. Esc отменяет.");
    else
        hintText = hint(key);
    keyHint_->setText(hintText);
    // The chord warning concerns the configured key, so it must not colour the prompt shown during
    // a capture; a refusal is tinted in either case.
    const bool warned = refusal_ || (!capture_ && editingChordWarning(key));
    BrandAppearance::tintText(keyHint_, Tone(warned ? Brand::warning : Brand::sub));
    keyHint_->setVisible(!hintText.isEmpty());

    // Without a controller the line is derived from the setting: switched on reads as loading,
    // switched off gives no line at all.
    DictationController::Status status;
    if (controller_)
        status = controller_->status();
    else
        status.kind = on ? Kind::loading : Kind::off;
    Description d = describe(status, key);
    // Switched on with a model that can't run here: why, and what helps,
    // rather than a loader's own words or a load that never comes.
    bool warn = d.failed;
    // Limited to a failed load or a missing controller, so other states, such as waiting for the
    // microphone, keep their own line. Without a controller the reason shows in the warning colour
    // but without a retry button, because there is no failed load to repeat.
    if (on && !chosenRuns && (status.kind == Kind::failed || !controller_)) {
        d = {toQString(*chosenModel->whyNot), false, status.kind == Kind::failed};
        warn = true;
    }
    status_->setText(d.text);
    // Good wins over warning, and anything else is plain: a download in progress, for instance, is
    // neither.
    BrandAppearance::tintText(status_, Tone(d.good ? Brand::good : warn ? Brand::warning : Brand::sub));
    status_->setVisible(!d.text.isEmpty());
    retry_->setVisible(d.failed);
}

// ----- key capture ---------------------------------------------------------------------

void DictationSettingsPane::keyChangeClicked() {
    // One button both starts and cancels. captureEvent() depends on this: it leaves presses on the
    // button alone, so that they arrive here.
    if (capture_)
        endCapture();
    else
        beginCapture();
}

// Starts from a clean state, so neither a refusal nor a modifier left from an earlier attempt can
// affect this one. What is set up here, the pause and the filter, is undone in endCapture(), which
// has to be the way out of every capture.
void DictationSettingsPane::beginCapture() {
    capture_ = DictationKeyCapture{};
    refusal_.reset();
    modifiersDown_.clear();
    // The current key would otherwise start a dictation while it is pressed.
    if (controller_) controller_->setKeyPaused(true);
    captureFilter_ = std::make_unique<CaptureFilter>(*this);
    // Installed on the application, the filter sees events before the widget they are meant for,
    // whichever has the focus.
    qApp->installEventFilter(captureFilter_.get());
    refresh();
}

// Does nothing without a capture, so the button, a click elsewhere, a lost window and the
// destructor can all call it. captureEvent() calls it from within the filter's own eventFilter, so
// code following that call must not touch the filter.
void DictationSettingsPane::endCapture() {
    if (!capture_) return;
    capture_.reset();
    refusal_.reset();
    modifiersDown_.clear();
    if (captureFilter_) qApp->removeEventFilter(captureFilter_.get());
    captureFilter_.reset();
    // The key works again only now, after a newly chosen one has been written. The refresh comes
    // last, with capture_ empty, and so shows the key's name instead of the prompt.
    if (controller_) controller_->setKeyPaused(false);
    refresh();
}

// Returns true to swallow an event and false to let it through. Mouse presses and window changes
// can end the capture but still go on to their receivers; key events are all swallowed and feed
// capture_, whose outcome is a refusal, a cancel, a key, or nothing yet.
bool DictationSettingsPane::captureEvent(QObject* watched, QEvent* event) {
    if (!capture_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            // A left press outside the change button ends the capture. One on the button must not:
            // its click calls keyChangeClicked(), which would find no capture and begin a new one
            // instead of cancelling.
            if (m->button() == Qt::LeftButton &&
                !keyChange_->rect().contains(keyChange_->mapFromGlobal(m->globalPosition().toPoint())))
                endCapture();
            return false;  // the click goes on
        }
        case QEvent::WindowDeactivate:
            // Once the pane's own window is inactive, key releases may go elsewhere and
            // modifiersDown_ could no longer be relied on. Other windows of the application losing
            // focus don't matter.
            if (view_ && watched == view_->window()) endCapture();
            return false;
        case QEvent::ShortcutOverride:
        case QEvent::KeyRelease:
        case QEvent::KeyPress: break;
        default: return false;
    }
    auto* k = static_cast<QKeyEvent*>(event);
    // Every key seen while capturing is swallowed; none reaches a control,
    // nor a window's key: an override the capture takes stops the shortcut,
    // one it merely swallows would let Ctrl+W close the window.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting tells Qt that the key is no shortcut; it then arrives as an ordinary KeyPress,
        // the event handled below. Returning here keeps the one press from being counted twice.
        event->accept();
        return true;
    }
    // A held key repeats its press and release; letting them through would judge the same key over
    // and over.
    if (k->isAutoRepeat()) return true;
    const auto code = DictationKeyCodes::fromKeysym(keysymOf(k));
    if (!code) return true;
    std::optional<DictationKeyCapture::Outcome> outcome;
    // Code 57 takes the modifier path as well, whether or not it has a row of its own. Modifiers
    // are judged through flagsChanged() and ordinary keys through keyDown(), since a modifier may
    // be the start of a combination or the whole key.
    const bool modifier = loneRow(*code) || *code == 57;
    if (modifier) {
        if (event->type() == QEvent::KeyPress)
            modifiersDown_.insert(*code);
        else
            modifiersDown_.erase(*code);
        // The flags come from the set of keys seen going down, not from the event's modifiers(),
        // which Qt can get wrong when both Shift keys are down and one is released. The set is
        // brought up to date first: press Ctrl and it holds one code, release it and the flags are
        // computed from an empty set.
        outcome = capture_->flagsChanged(*code, DictationKeyTracker::flagsWhileDown(modifiersDown_));
    } else if (event->type() == QEvent::KeyPress) {
        // Presses alone count for ordinary keys; their releases give no outcome and are just
        // swallowed. For Ctrl+Alt+Space, the press of Space arrives with control and option set.
        outcome = capture_->keyDown(*code, modifierFlags(k->modifiers()));
    }
    // Nothing is decided yet, as when a modifier has gone down and the rest of a combination may
    // follow.
    if (!outcome) return true;
    if (auto* refusal = std::get_if<DictationKeyCapture::Refusal>(&*outcome)) {
        // The capture stays open after a refusal, so another key can be tried straight away. The
        // text remains until a later refusal replaces it or the capture ends.
        refusal_ = words(*refusal);
        refresh();
    } else if (std::holds_alternative<DictationKeyCapture::Cancelled>(*outcome)) {
        endCapture();
    } else if (auto* chosen = std::get_if<DictationKey>(&*outcome)) {
        // Written before endCapture(), whose refresh reads the key from the config and which also
        // lets the controller listen again. Choosing the standard key removes the entry instead of
        // storing it.
        write(Config::Key::dictationKey, chosen->rawValue(), DictationKey::standard().rawValue());
        endCapture();
    }
    return true;
}

}  // namespace scribwell
