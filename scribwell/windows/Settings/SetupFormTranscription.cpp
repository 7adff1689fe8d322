// The transcription block of the setup form: cloud providers with their
// keys, on-device engines with their model downloads, the meeting language
// and the live transcript.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Brookvoice/ASR/AsrModels.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Setup/LocalModelStatus.h"
#include "scribwell/core/Sessions/MeetingLanguages.h"
#include "scribwell/core/Support/ErrorWords.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/Controls/AccessRow.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/Background.h"
#include "scribwell/windows/Settings/SetupForm.h"
#include "scribwell/windows/Settings/SetupFormViews.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// Builds the transcription controls of the setup form and carries out what the user does with
// them. The builders make the widgets and connect them to handlers; the handlers set switches and
// cards, commitTranscription stores what those show, and the refresh then sets the widgets again
// from storage. A provider without a key or an engine without a model is held as pending, and
// saveCloudKey or modelArrived completes the choice later. Downloads and key checks run in the
// background and finish in handlers that update this shared state and refresh. The builders must
// run before the refreshes, which use the widgets they create.
const char* const openAIKeyStart = "sk-proj-";

// An id that is neither of the two named falls through to AssemblyAI's page. keyFor and the
// service choice in saveCloudKey fall through the same way, so a new provider needs a branch in
// all three, or it would get AssemblyAI's link, key and check.
QString providerLink(const std::string& provider) {
    if (provider == "openai") return QStringLiteral("https://platform.openai.com/api-keys");
    if (provider == "elevenlabs") return QStringLiteral("https://elevenlabs.io/app/settings/api-keys");
    return QStringLiteral("https://www.assemblyai.com/dashboard/signup");
}

QWidget* side(const std::vector<QWidget*>& views, int spacing) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    // Equal widths, and every card as tall as the tallest, so no text is cut.
    for (auto* v : views) l->addWidget(v, 1);
    return w;
}

// A detail that wraps onto its second line at its width keeps room for it:
// the row lays its text out at the text's size hint.
QLabel* twoLines(QLabel* detail) {
    detail->setMinimumHeight(QFontMetrics(detail->font()).lineSpacing() * 2);
    return detail;
}

std::optional<std::string> keyFor(const std::string& provider) {
    if (provider == "openai") return Config::openAIKey();
    if (provider == "elevenlabs") return Config::elevenLabsKey();
    return Config::assemblyAIKey();
}

}  // namespace

// Asks whether keyFor returned a key at all; the provider is not contacted here. The provider
// itself is asked in saveCloudKey, before a pasted key is stored.
bool SetupForm::providerHasKey(const std::string& provider) const { return keyFor(provider).has_value(); }

// Moves the keyboard focus only when the field's window is on screen, so a handler that runs while
// the form is hidden leaves the focus alone. A null field is accepted and ignored.
void SetupForm::focusKey(QWidget* field) {
    if (field && field->window() && field->window()->isVisible()) field->setFocus(Qt::OtherFocusReason);
}

// ----- Building -------------------------------------------------------------

QWidget* SetupForm::providerRow() {
    auto& v = *v_;
    struct P {
        const char* id;
        QString title;
        QString detail;
    };
    // The ids are the strings that providerLink, keyFor and saveCloudKey compare, and
    // commitTranscription stores the chosen one as the provider. Changing an id here alone would
    // send it down the AssemblyAI fallback in those places.
    const std::vector<P> providers{
        {"assemblyai", localisedQString("AssemblyAI · recommended", "AssemblyAI · рекомендуем"),
         localisedQString("$0.23 an hour, the cheapest that tells speakers apart. No limit on meeting length.",
             "$0,23 в час, самый дешёвый из тех, что различают говорящих. Длина встречи не ограничена.")},
        {"openai", QStringLiteral("OpenAI"),
         localisedQString("$0.36 an hour. Handy if you already have an OpenAI key: it does summaries too.",
             "$0,36 в час. Удобно, если ключ OpenAI уже есть: он годится и для саммари.")},
        {"elevenlabs", QStringLiteral("ElevenLabs"),
         localisedQString("$0.44 an hour of conversation. For people already using their service.",
             "$0,44 за час разговора. Для тех, кто уже пользуется их сервисом.")},
    };
    std::vector<ChoiceCard*> cards;
    std::vector<QWidget*> cardViews;
    for (const auto& p : providers) {
        const QString link = providerLink(p.id);
        auto* linkButton = SetupLayout::link(localisedQString("Get a key", "Получить ключ"), link, [this, link] { openLink(link); });
        auto* card = new ChoiceCard(QString::fromLatin1(p.id), p.title, p.detail, {linkButton}, false);
        card->setObjectName(QStringLiteral("transcription.provider.") + QString::fromLatin1(p.id));
        cards.push_back(card);
        cardViews.push_back(card);
    }
    v.providerCards->adopt(cards);
    // onChange is a plain callback with no receiver that Qt could disconnect it from, unlike the
    // connect calls that name this form. The guarded pointer turns null when the form is
    // destroyed, and the callback then does nothing.
    QPointer<SetupForm> self(this);
    v.providerCards->onChange = [self](const QString& id) {
        if (self) self->providerPicked(id);
    };
    v.cloudKey = new VeskSecureField;
    v.cloudKey->setPlaceholderText(localisedQString("paste key", "вставьте ключ"));
    v.cloudKey->setObjectName(QStringLiteral("transcription.key"));
    v.cloudKey->setFont(SetupLayout::detailFont());
    v.cloudKey->setFixedWidth(220);
    // Qt sends editingFinished on Return and when the field loses focus, so pasting a key and
    // clicking elsewhere is enough to have it checked. It can therefore arrive with the field
    // empty, which saveCloudKey ignores.
    connect(v.cloudKey, &QLineEdit::editingFinished, this, [this] { saveCloudKey(); });
    v.cloudKeyStatus = new QLabel;
    v.cloudKeyStatus->setObjectName(QStringLiteral("transcription.key.status"));
    v.cloudKeyStatus->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.cloudKeyStatus, Tone(Brand::sub));
    v.cloudKeyStatus->setWordWrap(true);
    auto* keyRow = new QWidget;
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(10);
    keyLayout->addWidget(v.cloudKey);
    keyLayout->addWidget(v.cloudKeyStatus, 1);
    v.keyLine = keyRow;
    v.keyHelp = new QLabel(localisedQString("Sign up with the provider, copy the key and paste it here. Until there is a key, "
                               "transcription stays on this computer.",
                               "Зарегистрируйтесь у провайдера, скопируйте ключ и вставьте сюда. Пока ключа нет, "
                               "расшифровка остаётся на этом компьютере."));
    v.keyHelp->setFont(SetupLayout::detailFont());
    v.keyHelp->setWordWrap(true);
    BrandAppearance::tintText(v.keyHelp, Tone(Brand::sub));
    const int left = layout_ == Layout::settings ? 24 : 14;
    std::vector<QWidget*> parts{side(cardViews, 12), v.keyLine};
    // In the settings layout the help text is created but gets no place and no parent.
    // refreshTranscription makes it visible only in the wizard, and that test has to stay: a
    // widget without a parent opens as a window of its own when shown.
    if (layout_ == Layout::wizard) parts.push_back(v.keyHelp);
    v.providerBlock = column(parts, 10, QMargins(left, 12, 14, 13));
    v.providerBlock->setObjectName(QStringLiteral("transcription.providers"));
    return v.providerBlock;
}

// Builds the cloud row, the provider block and the local row in one box, with the engine options
// below. It calls providerRow itself, so that block must not be built a second time elsewhere. The
// two switches already exist when this runs; here they are only connected and placed.
QWidget* SetupForm::transcriptionRows() {
    auto& v = *v_;
    // Connected to clicked, which Qt sends for a press, and not to toggled, which also follows
    // changes made in code. The refresh sets these switches from storage, and a handler run by
    // that would commit and refresh again.
    connect(v.cloudSwitch, &QAbstractButton::clicked, this, [this] { cloudToggled(); });
    v.cloudStatus = new QLabel;
    v.cloudStatus->setObjectName(QStringLiteral("transcription.cloud.status"));
    v.cloudStatus->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.cloudStatus, Tone(Brand::sub));
    auto* title = new QLabel(localisedQString("In the cloud", "В облаке"));
    title->setFont(SetupLayout::titleFont());
    auto* cloudRow = SetupLayout::row(
        v.cloudSwitch, std::nullopt, title,
        detailText(localisedQString("Audio is uploaded to the provider's servers. Better on Russian, and tells apart "
                                "multiple speakers.",
                                "Звук загружается на серверы провайдера. Лучше с русским и различает нескольких "
                                "говорящих."),
                            2, 440),
        {v.cloudStatus});

    connect(v.localSwitch, &QAbstractButton::clicked, this, [this] { localToggled(); });
    auto* localTitle = new QLabel(localisedQString("On this computer", "На этом компьютере"));
    localTitle->setFont(SetupLayout::titleFont());
    auto* localRow = SetupLayout::row(
        v.localSwitch, std::nullopt, localTitle,
        twoLines(detailText(localisedQString("Nothing leaves the machine; local transcripts label speakers as me / them.",
                                         "Ничего не покидает компьютер; в локальной расшифровке говорящие — «я» и "
                                         "«они»."),
                                     2, 440)),
        {});

    struct E {
        const char* id;
        QString title;
        QString detail;
    };
    const std::vector<E> engines{
        // Its card says, while its model is missing, where a supplied copy goes.
        {"parakeet", QStringLiteral("Parakeet v3"),
         localisedQString("The fastest, with Russian and English in one meeting. Doesn't write the letter ё. About 460 MB.",
             "Самая быстрая, русский и английский в одной встрече. Не пишет букву ё. Около 460 МБ.")},
        {"whisper", QStringLiteral("Whisper large-v3-turbo"),
         localisedQString("Recommended: it runs on this computer. Any language; slower, and in pauses it can write a line "
             "nobody said. About 550 MB.",
             "Рекомендуем: работает на этом компьютере. Любой язык; медленнее, а в паузах может написать то, чего "
             "никто не говорил. Около 550 МБ.")},
        {"gigaam", QStringLiteral("GigaAM v3"),
         localisedQString("Russian only. Writes the letter ё. Made more errors than Parakeet when we measured. Needs "
             "libtranscribe.so. About 260 MB.",
             "Только русский. Пишет букву ё. В наших замерах ошибалась чаще, чем Parakeet. Нужна libtranscribe.so. "
             "Около 260 МБ.")},
    };
    std::vector<ChoiceCard*> cards;
    std::vector<QWidget*> cardViews;
    // The id is copied into a string of its own for the click handler, which runs long after this
    // loop has ended. The download button goes both to the card, which displays it, and into
    // localDownloadButtons, where refreshTranscription finds it by engine id to show or hide it.
    for (const auto& e : engines) {
        const std::string id = e.id;
        auto* download = new VeskButton(localisedQString("Download…", "Скачать…"), VeskButton::Kind::secondary,
                                        VeskButton::Size::small);
        download->setObjectName(toQString("transcription.download." + id));
        connect(download, &QAbstractButton::clicked, this, [this, id] { downloadLocalClicked(toQString(id)); });
        v.localDownloadButtons[id] = download;
        auto* card = new ChoiceCard(toQString(id), e.title, e.detail, {download}, false);
        card->setObjectName(toQString("transcription.engine." + id));
        cards.push_back(card);
        cardViews.push_back(card);
    }
    v.localEngineCards->adopt(cards);
    QPointer<SetupForm> self(this);
    v.localEngineCards->onChange = [self](const QString& id) {
        if (self) self->localEnginePicked(id);
    };
    // Despite the names, this label and the bar below serve all three engines: downloadVerified
    // drives them for Whisper and GigaAM, watchParakeetSize for Parakeet. When no download runs,
    // refreshTranscription uses the label for failures and for the state of the chosen model.
    v.parakeetStatus = new QLabel;
    v.parakeetStatus->setObjectName(QStringLiteral("transcription.download.status"));
    v.parakeetStatus->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.parakeetStatus, Tone(Brand::sub));
    v.parakeetStatus->setWordWrap(true);
    v.parakeetStatus->hide();
    v.parakeetBar = new QProgressBar;
    v.parakeetBar->setObjectName(QStringLiteral("transcription.download.bar"));
    // The range is in megabytes, as watchParakeetSize counts them. downloadVerified changes it to
    // 0–1000 for its fractions, so whoever starts using the bar has to set the range first.
    v.parakeetBar->setRange(0, 460);
    v.parakeetBar->setTextVisible(false);
    v.parakeetBar->setFixedSize(90, 6);
    v.parakeetBar->hide();
    auto* downloadLine = new QWidget;
    auto* dl = new QHBoxLayout(downloadLine);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(8);
    dl->addWidget(v.parakeetBar);
    dl->addWidget(v.parakeetStatus, 1);

    std::vector<QWidget*> options;
    int left = 24;
    // Settings shows the engine cards openly. The wizard shows one line about the stored engine's
    // model, with a retry button, and keeps the cards folded behind a toggle. The widgets for that
    // line are made only in the wizard's branch, so code that touches them must check the layout
    // first, as refreshModelState does.
    if (layout_ == Layout::settings) {
        options = {side(cardViews, 12), downloadLine};
    } else {
        left = 14;
        v.modelList = column(cardViews, 12, {});
        v.modelList->setObjectName(QStringLiteral("transcription.model-list"));
        v.modelList->hide();
        v.modelListToggle = new VeskButton(localisedQString("Why this model, and what else there is",
                                               "Почему эта модель и какие ещё есть"),
                                           VeskButton::Kind::ghost, VeskButton::Size::small);
        v.modelListToggle->setObjectName(QStringLiteral("transcription.models"));
        connect(v.modelListToggle, &QAbstractButton::clicked, this, [this] { modelListToggled(); });
        v.modelRetry = new VeskButton(localisedQString("Download…", "Скачать…"), VeskButton::Kind::secondary, VeskButton::Size::small);
        v.modelRetry->setObjectName(QStringLiteral("transcription.retry"));
        // No engine is named, so the stored one is fetched again. The second argument marks the
        // request as pressed by the user, which makes refreshModelState answer another failure
        // with the fuller failure text.
        connect(v.modelRetry, &QAbstractButton::clicked, this, [this] { downloadLocalIfNeeded(std::nullopt, true); });
        v.modelState = new QLabel;
        v.modelState->setObjectName(QStringLiteral("transcription.model-state"));
        v.modelState->setFont(SetupLayout::statusFont());
        v.modelState->setWordWrap(true);
        v.modelWhy = new QLabel(toQString(SetupTexts::whyWhisper()));
        v.modelWhy->setObjectName(QStringLiteral("transcription.model-why"));
        v.modelWhy->setFont(SetupLayout::statusFont());
        v.modelWhy->setWordWrap(true);
        BrandAppearance::tintText(v.modelWhy, Tone(Brand::sub));
        auto* stateLine = new QWidget;
        auto* sl = new QHBoxLayout(stateLine);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(8);
        sl->addWidget(v.modelState, 1);
        sl->addWidget(v.modelRetry);
        auto* toggleLine = new QWidget;
        auto* tl = new QHBoxLayout(toggleLine);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->addWidget(v.modelListToggle);
        tl->addStretch(1);
        options = {stateLine, v.modelWhy, downloadLine, toggleLine, v.modelList};
    }
    v.localOptionsBlock = column(options, 9, QMargins(left, 0, 14, 13));
    v.localOptionsBlock->setObjectName(QStringLiteral("transcription.local-options"));
    // The local options sit right under their row, with no line between.
    auto* box = SetupLayout::box({cloudRow, providerRow(), localRow});
    box->stack()->addWidget(v.localOptionsBlock);
    return box;
}

QWidget* SetupForm::languageRow() {
    auto& v = *v_;
    v.language = new VeskPopUp;
    v.language->setObjectName(QStringLiteral("transcription.language"));
    // This entry is added without data, unlike the languages below, which carry their code.
    // languageChanged recognises it by that and stores no language.
    v.language->addItem(localisedQString("Detect automatically", "Определять автоматически"));
    v.language->insertSeparator(1);
    int n = 0;
    for (const auto& choice : MeetingLanguages::menu()) {
        // Sets the first five languages apart from the rest. Separators take up positions in the
        // list too: the automatic entry is 0, a separator 1, the five languages 2 to 6, this
        // separator 7 and the sixth language 8. A position is therefore not an index into the
        // menu, and languageChanged reads the item's data instead.
        if (n == 5) v.language->insertSeparator(v.language->count());
        v.language->addItem(toQString(choice.name), toQString(choice.code));
        ++n;
    }
    // Qt sends activated when the user picks an item, not when code changes the current one, so
    // setting the list from the stored language does not write the setting back.
    connect(v.language, QOverload<int>::of(&QComboBox::activated), this, [this] { languageChanged(); });
    auto* label = new QLabel(localisedQString("Meetings are mostly in", "Чаще всего встречи на языке"));
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    BrandAppearance::tintText(label, Tone(Brand::sub));
    // The label is a separate widget beside the list, so its text is also given to the list for
    // screen readers to announce.
    v.language->setAccessibleName(label->text());
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(10);
    rl->addWidget(label);
    rl->addWidget(v.language);
    rl->addStretch(1);
    v.languageNote = new WrappedLabel;
    v.languageNote->setObjectName(QStringLiteral("transcription.language.note"));
    v.languageNote->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.languageNote, Tone(Brand::sub));
    v.languageNote->setWordWrap(true);
    v.languageNote->setMaximumWidth(520);
    return column({row, v.languageNote}, 4, {});
}

QWidget* SetupForm::liveTranscriptionRow() {
    auto& v = *v_;
    connect(v.liveTranscription, &QAbstractButton::clicked, this, [this] { liveTranscriptionToggled(); });
    v.liveStatus = new QLabel;
    v.liveStatus->setObjectName(QStringLiteral("transcription.live.status"));
    v.liveStatus->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(v.liveStatus, Tone(Brand::sub));
    auto* title = new QLabel(localisedQString("I want a live transcript during meetings", "Показывать расшифровку во время встречи"));
    title->setFont(SetupLayout::titleFont());
    // The status beside it can be long ("downloading — 45% of about 600 MB"):
    // the detail wraps onto the lines the row leaves it, and the row grows.
    // What the row needs is said by the refresh: the model is either here or
    // must be supplied.
    v.liveDetail = SetupLayout::detail(QString(), 6, 520);
    v.liveDetail->setObjectName(QStringLiteral("transcription.live.detail"));
    auto* row = SetupLayout::row(v.liveTranscription, std::nullopt, title, v.liveDetail, {v.liveStatus});
    // Under the row, while the model is wanted but cannot be had: where a supplied copy goes.
    v.liveMissing = new QLabel;
    v.liveMissing->setObjectName(QStringLiteral("transcription.live.missing"));
    v.liveMissing->setFont(SetupLayout::statusFont());
    v.liveMissing->setWordWrap(true);
    BrandAppearance::tintText(v.liveMissing, Tone(Brand::warning));
    v.liveMissing->hide();
    // Lined up with the row's title, after its switch.
    v.liveMissing->setContentsMargins(57, 0, 14, 12);
    return column({row, v.liveMissing}, 0, {});
}

// ----- Actions ----------------------------------------------------------------

void SetupForm::commitTranscription() {
    auto& v = *v_;
    // Collects the whole choice from the widgets and provider_, not just the part that changed. A
    // handler must therefore set its switches, cards and provider_ before it calls this. The
    // refresh at the end reads everything back from storage, so what was not written is lost from
    // the widgets.
    TranscriptionChoice choice;
    std::string engine;
    for (auto* card : v.localEngineCards->cards())
        if (card->isSelected()) {
            engine = card->id().toStdString();
            break;
        }
    // With no card selected the stored engine is kept, so an empty engine name is not written over
    // it.
    if (engine.empty()) engine = services.storedTranscription().localEngine;
    // The switch shows where meetings really go, which can differ from the stored flag. With cloud
    // and local both stored as on and no key, refreshTranscription shows the cloud switch off, and
    // a commit from that state stores cloud as off unless the handler has turned the switch on
    // first.
    choice.cloud = v.cloudSwitch->isOn();
    choice.local = v.localSwitch->isOn();
    // Taken from provider_ and not from the selected card, because the card may show a pending
    // provider that has no key yet. That one must not be stored before saveCloudKey has accepted a
    // key for it.
    choice.provider = provider_;
    choice.localEngine = engine;
    for (const auto& [path, value] : choice.updates()) services.write(path, value);
    refresh();
}

void SetupForm::cloudToggled() {
    auto& v = *v_;
    // Turning the cloud on without a key stores nothing. The switch goes back off, the provider
    // becomes pending, and the refresh then shows the key field, which gets the focus.
    // saveCloudKey turns the switch on once a key works. Turning the cloud off, or on with a key,
    // is committed at once.
    if (v.cloudSwitch->isOn() && !providerHasKey(provider_)) {
        pendingProvider_ = provider_;
        v.cloudSwitch->setOn(false);
        refresh();
        focusKey(v.cloudKey);
        return;
    }
    pendingProvider_.reset();
    commitTranscription();
}

void SetupForm::localToggled() {
    // The commit comes first because it stores the choice and refreshes the switch from storage.
    // The test below then sees what was really stored, and the download reads its engine from
    // there.
    commitTranscription();
    if (v_->localSwitch->isOn()) downloadLocalIfNeeded(std::nullopt);
}

void SetupForm::providerPicked(const QString& id) {
    auto& v = *v_;
    const std::string provider = id.toStdString();
    // With a key, picking a card also turns the cloud on and is stored at once. Without one,
    // provider_ and storage stay as they are, so meetings go on with the earlier choice while the
    // form asks for the new provider's key.
    if (providerHasKey(provider)) {
        pendingProvider_.reset();
        provider_ = provider;
        v.cloudSwitch->setOn(true);
        commitTranscription();
        return;
    }
    pendingProvider_ = provider;
    // Drops the answer to an earlier pasted key, so that the refresh shows the prompt for the
    // newly picked provider and not the old verdict.
    cloudKeyAnswerFor_.reset();
    refresh();
    focusKey(v.cloudKey);
}

void SetupForm::localEnginePicked(const QString& id) {
    auto& v = *v_;
    const std::string engine = id.toStdString();
    // An engine whose model is not here is chosen once the model is.
    if (!localModelStatus(engine).usable()) {
        engineAwaitingModel_ = engine;
        // Puts the selection back on the stored engine while the model is fetched.
        // commitTranscription takes the selected card as the choice, so another commit in the
        // meantime would otherwise store an engine that cannot run yet. modelArrived selects the
        // new one later.
        v.localEngineCards->select(toQString(services.storedTranscription().localEngine));
        downloadLocalIfNeeded(engine);
        return;
    }
    engineAwaitingModel_.reset();
    v.localEngineCards->select(id);
    commitTranscription();
}

void SetupForm::downloadLocalClicked(const QString& engine) {
    auto& v = *v_;
    const auto& engines = Config::localEngines();
    const std::string id = engine.toStdString();
    // An unknown id is dropped here because downloadLocalIfNeeded treats whatever is neither
    // Whisper nor GigaAM as Parakeet, and would start that download for it.
    if (std::find(engines.begin(), engines.end(), id) == engines.end()) return;
    // Unlike a click on the card, this button marks the request as pressed, and when the model is
    // already usable it turns local transcription on as well as choosing the engine.
    if (!localModelStatus(id).usable()) {
        engineAwaitingModel_ = id;
        downloadLocalIfNeeded(id, true);
        return;
    }
    engineAwaitingModel_.reset();
    v.localEngineCards->select(engine);
    v.localSwitch->setOn(true);
    commitTranscription();
}

void SetupForm::modelArrived(const std::string& engine) {
    // Completes the choice only for the engine picked last. If the user asks for Whisper and then
    // GigaAM, the awaited engine is GigaAM, and Whisper's arrival changes nothing. With nothing
    // awaited, the empty optional equals no engine name and the call ends here.
    if (engineAwaitingModel_ != engine) return;
    // Cleared before the model is tested, because this runs after failed downloads too. A pick
    // whose download failed is forgotten, so the engine does not switch by itself if the model
    // turns up later.
    engineAwaitingModel_.reset();
    if (!localModelStatus(engine).usable()) return;
    auto& v = *v_;
    v.localEngineCards->select(toQString(engine));
    v.localSwitch->setOn(true);
    commitTranscription();
}

std::string SetupForm::transcriptionMode() {
    return SetupTexts::transcriptionMode(pendingProvider_, services.storedTranscription(), providerHasKey(provider_));
}

void SetupForm::modePicked(const QString& id) {
    auto& v = *v_;
    // Picking the cloud without a key only marks the provider as pending and asks for the key, and
    // storage stays unchanged. An id other than "cloud" is taken as local: the cloud goes off,
    // local goes on, and the commit comes before the download because the download reads the
    // stored engine.
    if (id == "cloud") {
        if (providerHasKey(provider_)) {
            pendingProvider_.reset();
            v.cloudSwitch->setOn(true);
            commitTranscription();
        } else {
            pendingProvider_ = provider_;
            refresh();
            focusKey(v.cloudKey);
        }
        return;
    }
    pendingProvider_.reset();
    v.cloudSwitch->setOn(false);
    v.localSwitch->setOn(true);
    commitTranscription();
    downloadLocalIfNeeded(std::nullopt);
}

void SetupForm::modelListToggled() {
    auto& v = *v_;
    if (!v.modelList) return;
    // Uses isHidden and not isVisible: Qt reports a widget as not visible whenever one of its
    // parents is hidden, while isHidden tells the widget's own state. The button title below is
    // chosen from the new state.
    v.modelList->setVisible(v.modelList->isHidden());
    v.modelListToggle->setTitle(v.modelList->isHidden()
                                    ? localisedQString("Why this model, and what else there is", "Почему эта модель и какие ещё есть")
                                    : localisedQString("Hide the models", "Скрыть модели"));
}

void SetupForm::transcriptionPageShown() {
    if (transcriptionMode() != "local") return;
    // Opening the page starts the stored engine's download without a press, but not while another
    // local model or the live one is being fetched. The call leaves the pressed mark off, so a
    // failure is worded as the model's ordinary state and not as an answer to a click.
    if (services.storedTranscription().local && !localModelIsDownloaded() && !anyLocalDownload() && !liveDownloading_)
        downloadLocalIfNeeded(std::nullopt);
}

void SetupForm::transcriptionPageLeft() {
    auto& v = *v_;
    const auto stored = services.storedTranscription();
    // Only the automatic choice (both on) is settled: it would send meetings
    // to the cloud once a key turned up, which the page did not show.
    if (!stored.cloud || !stored.local || transcriptionMode() != "local") return;
    v.cloudSwitch->setOn(false);
    v.localSwitch->setOn(true);
    commitTranscription();
}

void SetupForm::languageChanged() {
    const QVariant data = v_->language->currentData();
    Config::update(Config::Key::transcriptionLanguage,
                   data.isValid() ? std::optional<nlohmann::json>(data.toString().toStdString()) : std::nullopt);
    refresh();
}

void SetupForm::saveCloudKey() {
    auto& v = *v_;
    // The key belongs to the provider the user is being asked about, and if none is pending, to
    // the one in use. The value is fixed here because the check takes time and another card may be
    // picked before it ends.
    const std::string target = pendingProvider_.value_or(provider_);
    const std::string key = trimmedText(v.cloudKey->text().toStdString());
    // Leaving the empty field ends here, as does the field that was cleared after a successful
    // save. The status text is left as it stands.
    if (key.empty()) return;
    const auto slot = Credentials::transcriptionSlot(target, Config::load());
    // The slot says where this provider's key is kept. If that place is not the app's to write,
    // the reason is shown, the typed key stays in the field, and the provider is not contacted.
    if (!slot.isScribWells()) {
        v.cloudKeyStatus->setText(toQString(Credentials::notOursToWrite(slot)));
        cloudKeyAnswerFor_ = target;
        return;
    }
    cloudKeyAnswerFor_.reset();
    v.cloudKeyStatus->setText(localisedQString("checking…", "проверяю…"));
    Credentials::Check check;
    check.service = target == "openai"       ? Credentials::Check::Service::openAI
                    : target == "elevenlabs" ? Credentials::Check::Service::elevenLabs
                                             : Credentials::Check::Service::assemblyAI;
    check.baseURL = "https://api.openai.com/v1";
    check.key = key;
    auto ask = services.checkKey;
    // Nothing is stored until the provider has answered. The target, key and slot travel with the
    // request as copies, so the key lands in the slot it was checked for even if the form has
    // moved on to another provider.
    QPointer<SetupForm> self(this);
    inBackground<Credentials::Verdict>(this, [ask, check] { return ask(check); },
                                       [self, target, key, slot](Outcome<Credentials::Verdict> outcome) {
        auto& v = *self->v_;
        // A check that ended without a verdict counts as unreachable. Only the verdict "works"
        // leads to saving, so a key pasted without a connection stays in the field with an
        // explanation and is not stored.
        const auto verdict = outcome.value.value_or(Credentials::Verdict::unreachable());
        if (verdict.kind != Credentials::Verdict::Kind::works) {
            v.cloudKeyStatus->setText(toQString(verdict.sentence(Credentials::hasTranscriptionKey(target))));
            self->cloudKeyAnswerFor_ = target;
            return;
        }
        try {
            // Written before the field is cleared: if writing fails, the message appears and the
            // pasted key is still there to try again.
            Credentials::writeSecret(key, slot.path);
        } catch (const std::exception& e) {
            v.cloudKeyStatus->setText(localisedQString("couldn't save the key: ", "не удалось сохранить ключ: ") + toQString(e.what()));
            return;
        }
        v.cloudKey->clear();
        v.cloudKeyStatus->setText(toQString(verdict.sentence(false)));
        // Both provider fields must be settled before the commit. commitTranscription stores
        // provider_, and the refresh it ends with loads provider_ from storage again, so setting
        // it afterwards would leave the old provider stored.
        self->provider_ = target;
        self->pendingProvider_.reset();
        v.cloudSwitch->setOn(true);
        self->commitTranscription();
    });
}

void SetupForm::refreshTranscription() {
    auto& v = *v_;
    const auto stored = services.storedTranscription();
    // Every refresh overwrites provider_ from storage, so a provider set in memory lasts only if
    // it is committed before the next refresh. A pending provider is kept apart for that reason,
    // and is dropped below once a key for it has turned up.
    provider_ = stored.provider;
    if (pendingProvider_ && Credentials::hasTranscriptionKey(*pendingProvider_)) pendingProvider_.reset();
    // The switch shows where meetings go: the automatic choice without a
    // key keeps them here, as the wizard says.
    const bool cloudOn = SetupTexts::cloudInForce(stored, providerHasKey(provider_));
    v.cloudSwitch->setOn(cloudOn);
    const std::string shown = pendingProvider_.value_or(provider_);
    v.providerCards->select(toQString(shown));
    for (auto* card : v.providerCards->cards()) {
        const bool has = providerHasKey(card->id().toStdString());
        card->works = has;
        card->setStatus(has ? localisedQString("key works", "ключ работает") : localisedQString("no key yet", "ключа ещё нет"));
        if (card->linkButton()) card->linkButton()->setVisible(!has);
    }
    v.cloudKey->setPlaceholderText(shown == "openai" ? QString::fromLatin1(openAIKeyStart) + QStringLiteral("…")
                                                     : localisedQString("paste key", "вставьте ключ"));
    // The answer about a key just pasted for the provider still waiting
    // stays until something else is asked; other refreshes show the prompt.
    const bool answerShown = cloudKeyAnswerFor_ && pendingProvider_ && *cloudKeyAnswerFor_ == *pendingProvider_;
    // The answer to a pasted key is held only while that provider is pending. If OpenAI is pending
    // and its key was rejected, both names match and the rejection stays on screen; picking
    // ElevenLabs clears the mark, and its prompt takes over.
    if (!pendingProvider_) cloudKeyAnswerFor_.reset();
    // When there is no prompt, only a leftover "checking…" is cleared and other text stays. That
    // is how the sentence saveCloudKey sets just before its commit outlasts the refresh. The
    // comparison uses the same localised text that saveCloudKey writes, so the two must be changed
    // together.
    if (auto prompt = TranscriptionChoice::keyPrompt(pendingProvider_, provider_, cloudOn); prompt && !answerShown)
        v.cloudKeyStatus->setText(toQString(*prompt));
    else if (v.cloudKeyStatus->text() == localisedQString("checking…", "проверяю…"))
        v.cloudKeyStatus->clear();
    v.cloudStatus->setText(pendingProvider_ && !cloudOn ? localisedQString("needs a key", "нужен ключ") : QString());
    // The key line goes away only when nothing is pending and the provider in use has a key. With
    // AssemblyAI set up and OpenAI just picked without a key, the line shows, because the key for
    // OpenAI is still wanted.
    const bool keyLineHidden = !pendingProvider_ && providerHasKey(provider_);
    v.keyLine->setVisible(!keyLineHidden);
    v.keyHelp->setVisible(!keyLineHidden && layout_ == Layout::wizard);

    v.localSwitch->setEnabled(true);
    v.localSwitch->setOn(stored.local);
    v.localEngineCards->select(toQString(stored.localEngine));
    for (auto* card : v.localEngineCards->cards()) {
        const std::string id = card->id().toStdString();
        card->setEnabled(true);
        const auto shownCard = SetupTexts::engineCard(localModelStatus(id));
        card->works = shownCard.works;
        card->setStatus(toQString(shownCard.status));
        // Looking up an id that has no button adds an empty entry to the map, and the test then
        // skips it.
        if (auto* button = v.localDownloadButtons[id]) button->setVisible(shownCard.downloadShown);
    }
    // The wizard shows either the provider block or the local options, whichever matches the mode.
    // Settings has no such choice, and both blocks keep their visibility there.
    if (layout_ == Layout::wizard) {
        const std::string mode = transcriptionMode();
        v.transcriptionModes->select(toQString(mode));
        v.providerBlock->setVisible(mode == "cloud");
        v.localOptionsBlock->setVisible(mode == "local");
    }
    refreshModelState();
    // While a download runs, the shared bar and label belong to its progress reports, and this
    // refresh must not write over them. Once none is left, the label goes back to telling failures
    // and model state.
    if (!anyLocalDownload()) {
        v.parakeetBar->hide();
        // A download asked for an engine other than the one in use that
        // failed says why and what to do; the one in use says it below
        // (and, in the wizard, in its model line).
        const bool askedInUse = downloadAsked_ && *downloadAsked_ == stored.localEngine &&
                                (stored.local || layout_ == Layout::wizard);
        // Filled only when the failed download was for an engine not in use and its model is still
        // not usable. With Whisper stored and a GigaAM download that failed, the line tells about
        // GigaAM; if GigaAM's file has since been supplied, it does not.
        std::optional<LocalModelStatus> failed;
        if (downloadAsked_ && !askedInUse && localDownloadErrors_.count(*downloadAsked_))
            if (auto asked = localModelStatus(*downloadAsked_); !asked.usable()) failed = asked;
        // Settings: the chosen engine's model, when it is not ready, says
        // under the cards what is so and what to do (where a model goes).
        const auto chosen = failed.value_or(localModelStatus(stored.localEngine));
        std::string line;
        if (failed)
            line = SetupTexts::downloadFailure(*failed);
        else if (layout_ == Layout::settings && stored.local)
            line = chosen.sentence();
        v.parakeetStatus->setText(toQString(line));
        BrandAppearance::tintText(v.parakeetStatus, Tone(SetupTexts::needsAction(chosen) ? Brand::warning : Brand::sub));
        v.parakeetStatus->setVisible(!line.empty());
    }
    // With local transcription off an empty name is passed, which checkSuppliedModel turns away,
    // so no model is checked for an engine that is not in use.
    checkSuppliedModel(stored.local ? stored.localEngine : std::string());
}

// ----- Downloads ----------------------------------------------------------------

bool SetupForm::localModelIsDownloading(const std::string& engine) const {
    // Each optional holds the stop source of one download and also serves as the sign that it is
    // running. Setting and resetting them at the right moment therefore decides what the cards,
    // the bar and the model status say. Other names are taken as Parakeet.
    if (engine == "whisper") return whisperDownload_.has_value();
    if (engine == "gigaam") return gigaAMDownload_.has_value();
    return parakeetDownload_.has_value();
}

bool SetupForm::anyLocalDownload() const {
    return whisperDownload_.has_value() || gigaAMDownload_.has_value() || parakeetDownload_.has_value();
}

bool SetupForm::localModelIsDownloaded() { return localModelStatus(services.storedTranscription().localEngine).usable(); }

LocalModelStatus SetupForm::localModelStatus(const std::string& engine) const {
    // The status is put together in a fixed order: a running download wins, then what is found on
    // disk, then the result of the last attempt. While a download is marked as running the disk is
    // not looked at, so a finished download must clear its mark before the model can be seen as
    // ready.
    if (localModelIsDownloading(engine)) {
        LocalModelStatus status;
        status.engine = engine;
        status.kind = LocalModelStatus::Kind::downloading;
        return status;
    }
    auto status = LocalModelStatus::of(engine, engine == "gigaam" ? gigaAMStore.store : whisperStore.store,
                                       engine != "whisper" && engine != "gigaam" && services.parakeetIsHere());
    const auto attempt = localDownloadErrors_.find(engine);
    const bool attempted = attempt != localDownloadErrors_.end();
    // A file set aside, and a runner that doesn't load, stay what is told
    // whatever a download found since; a failed download is added to a
    // refusal.
    if (status.kind == LocalModelStatus::Kind::refused) {
        if (attempted && (attempt->second.kind == LocalModelStatus::Kind::offline ||
                          attempt->second.kind == LocalModelStatus::Kind::failed))
            status.download = attempt->second.kind;
        return status;
    }
    if (status.kind == LocalModelStatus::Kind::noRunner || status.kind == LocalModelStatus::Kind::movedBack) return status;
    // What the last attempt found stands until the model is there.
    if (!status.usable() && attempted) return attempt->second;
    return status;
}

void SetupForm::checkSuppliedModel(const std::string& engine) {
    // A model file in place that was never checked is checked now, in the
    // background (whisper.cpp loads it in a process of its own), so the
    // form says whether it can be used before a meeting finds out.
    if (engine != "whisper" || modelCheck_ || whisperDownload_) return;
    // Only a file that has not been checked goes further, so refreshes do not repeat the work for
    // one already accepted or refused.
    if (whisperStore.store.state().kind != VerifiedModelStore::State::Kind::unchecked) return;
    // Set before the work starts, so that refreshes during the check return early and do not begin
    // a second one. It also holds the stop source with which downloadVerified ends the check.
    modelCheck_.emplace();
    const std::stop_token stop = modelCheck_->get_token();
    const VerifiedModelStore store = whisperStore.store;
    QPointer<SetupForm> self(this);
    inBackground<bool>(this,
                       [store, stop] {
                           store.installedModel(stop);
                           return true;
                       },
                       [self](Outcome<bool> outcome) {
                           self->modelCheck_.reset();
                           if (outcome.error) {
                               SetupTexts::logDownloadFailure(outcome.error);
                               auto failure = LocalModelStatus::failure("whisper", outcome.error);
                               // A check that could not run says nothing against the file;
                               // a refused file is told from the store's note of it.
                               if (failure.kind == LocalModelStatus::Kind::refused)
                                   self->localDownloadErrors_["whisper"] = failure;
                           }
                           self->refresh();
                       });
}

void SetupForm::downloadLocalIfNeeded(const std::optional<std::string>& given, bool pressed) {
    const std::string engine = given.value_or(services.storedTranscription().localEngine);
    // Remembers which engine was asked for and whether by a press; the refreshes use both to
    // decide where a failure is told and in what words. The engine's old error is erased before
    // the new attempt, since localModelStatus would otherwise go on reporting it.
    downloadAsked_ = engine;
    downloadPressed_ = pressed;
    localDownloadErrors_.erase(engine);
    v_->parakeetStatus->clear();
    if (engine == "whisper" || engine == "gigaam")
        downloadVerified(engine);
    else
        downloadParakeetIfNeeded();
}

void SetupForm::downloadVerified(const std::string& engine) {
    auto& v = *v_;
    const bool whisper = engine == "whisper";
    auto& task = whisper ? whisperDownload_ : gigaAMDownload_;
    const VerifiedModelStore store = whisper ? whisperStore.store : gigaAMStore.store;
    // A file already on disk is not fetched again, even if it has not been checked, and a second
    // request for the same engine does not start a second download.
    if (store.bytesOnDisk() > 0 || task) return;
    // GigaAM's model is of no use without its runner library: the card says
    // so, and nothing is fetched.
    if (!whisper && localModelStatus(engine).kind == LocalModelStatus::Kind::noRunner) return;
    if (whisper && modelCheck_) modelCheck_->request_stop();
    v.parakeetBar->setRange(0, 1000);
    v.parakeetBar->setValue(0);
    v.parakeetBar->show();
    v.parakeetStatus->show();
    // The download is marked as running before the refresh below. Without that mark
    // refreshTranscription would find no download and hide the bar that was just shown, and the
    // card would not say that the model is on its way.
    task.emplace();
    const std::stop_token stop = task->get_token();
    QPointer<SetupForm> self(this);
    refresh();
    auto progress = [self, engine](const VerifiedModelStore::Progress& p) {
        // Progress is reported from the background work, while widgets may be touched only on the
        // main thread, so each report is passed over with its values copied.
        onMain(self, [self, engine, p] {
            auto& v = *self->v_;
            // A report can still be queued when the download has already ended. Without this test
            // it would bring the bar back and put the old progress on the card.
            if (!self->localModelIsDownloading(engine)) return;
            v.parakeetBar->show();
            // Without a known total there is nothing to divide by, so the bar shows activity only.
            // Otherwise 137.5 MB of 550 MB gives a fraction of 0.25 and sets the bar to 250 of
            // 1000. The clamp keeps the bar full if more arrives than was announced.
            if (p.totalBytes && *p.totalBytes >= 1) {
                const double fraction =
                    std::clamp(static_cast<double>(p.receivedBytes) / static_cast<double>(*p.totalBytes), 0.0, 1.0);
                v.parakeetBar->setRange(0, 1000);
                v.parakeetBar->setValue(static_cast<int>(fraction * 1000));
            } else {
                v.parakeetBar->setRange(0, 0);  // busy
            }
            const QString status = toQString(SetupTexts::downloadStatus(engine, p.receivedBytes, p.totalBytes));
            v.parakeetStatus->setText(status);
            if (auto* card = v.localEngineCards->card(toQString(engine))) {
                card->works = false;
                card->setStatus(status);
            }
        });
    };
    inBackground<bool>(this,
                       [store, progress, stop] {
                           store.download(progress, stop);
                           return true;
                       },
                       [self, engine](Outcome<bool> outcome) {
                           auto& v = *self->v_;
                           auto& task = engine == "whisper" ? self->whisperDownload_ : self->gigaAMDownload_;
                           // Read before the reset below, which destroys the stop source. A
                           // download the user cancelled ends in an error as well, and this flag
                           // keeps it from being recorded and shown as a failure.
                           const bool cancelled = task && task->stop_requested();
                           v.parakeetBar->setRange(0, 1000);
                           v.parakeetBar->hide();
                           // The mark goes before modelArrived and the refresh: while it is set,
                           // localModelStatus answers "downloading" without looking at the disk,
                           // and the new model would not be chosen.
                           task.reset();
                           if (outcome.error && !cancelled) {
                               SetupTexts::logDownloadFailure(outcome.error);
                               self->localDownloadErrors_[engine] = LocalModelStatus::failure(engine, outcome.error);
                           }
                           self->modelArrived(engine);
                           self->refresh();
                           if (!self->anyLocalDownload()) {
                               // The list is moved out before the callbacks run, so one that adds
                               // a new waiter does not change the list being walked, and none is
                               // called twice.
                               auto waiters = std::move(self->parakeetWaiters_);
                               for (auto& w : waiters) w();
                           }
                       });
}

void SetupForm::downloadParakeetIfNeeded() {
    if (services.parakeetIsHere() || parakeetDownload_) return;
    // The fetch takes a stop token but no progress callback, so progress is read from the growing
    // folder instead. The bar is shown here and the download marked on the next line, both before
    // the refresh, which would hide the bar if it saw no download running.
    watchParakeetSize();
    parakeetDownload_.emplace();
    const std::stop_token stop = parakeetDownload_->get_token();
    auto fetch = services.fetchParakeet;
    QPointer<SetupForm> self(this);
    refresh();
    inBackground<bool>(this,
                       [fetch, stop] {
                           fetch(stop);
                           return true;
                       },
                       [self](Outcome<bool> outcome) {
                           if (outcome.error) {
                               SetupTexts::logDownloadFailure(outcome.error);
                               self->localDownloadErrors_["parakeet"] = LocalModelStatus::failure("parakeet", outcome.error);
                           }
                           // Cleared before modelArrived and the refresh for the same reason as in
                           // downloadVerified. The watch is stopped as well, so that a later tick
                           // does not write progress over the final state.
                           self->parakeetDownload_.reset();
                           self->stopParakeetWatch();
                           self->v_->parakeetBar->hide();
                           self->modelArrived("parakeet");
                           self->refresh();
                           auto waiters = std::move(self->parakeetWaiters_);
                           for (auto& w : waiters) w();
                       });
}

void SetupForm::watchParakeetSize() {
    auto& v = *v_;
    // Ends an earlier watch first, so there is never more than one timer writing to the bar.
    stopParakeetWatch();
    const fs::path folder = brookvoice::AsrModels::defaultCacheDirectory(ParakeetEngine::configuredVersion());
    v.parakeetBar->show();
    v.parakeetStatus->show();
    v.parakeetBar->setRange(0, 460);
    v.parakeetBar->setValue(0);
    parakeetProgress_ = new QTimer(this);
    parakeetProgress_->setInterval(1000);
    connect(parakeetProgress_, &QTimer::timeout, this, [this, folder] {
        auto& v = *v_;
        const int m = SetupTexts::megabytes(folder);
        // The bar stops at its maximum while the text tells the real size: at 230 MB it stands at
        // half, and at 470 MB it is full while the label reads 470 of about 460 MB.
        v.parakeetBar->setValue(std::min(m, 460));
        const QString status = localisedQString("%1 of about 460 MB", "%1 из примерно 460 МБ").arg(m);
        v.parakeetStatus->setText(status);
        if (auto* card = v.localEngineCards->card(QStringLiteral("parakeet"))) {
            card->works = false;
            card->setStatus(status);
        }
    });
    parakeetProgress_->start();
}

void SetupForm::stopParakeetWatch() {
    // Calling this with no watch running does nothing, so callers need not check. The pointer is
    // cleared because the timer is deleted later by the event loop, and a stale pointer would be
    // stopped and deleted a second time.
    if (!parakeetProgress_) return;
    parakeetProgress_->stop();
    parakeetProgress_->deleteLater();
    parakeetProgress_ = nullptr;
}

void SetupForm::cancelDownloads() {
    // Only asks the two downloads to stop; their own completion handlers clear the marks and
    // refresh. Parakeet's download is left running, in keeping with the wizard's note that it
    // finishes in the background.
    if (whisperDownload_) whisperDownload_->request_stop();
    if (gigaAMDownload_) gigaAMDownload_->request_stop();
}

void SetupForm::refreshModelState() {
    auto& v = *v_;
    if (layout_ != Layout::wizard) return;
    const std::string engine = services.storedTranscription().localEngine;
    const auto status = localModelStatus(engine);
    // Why Whisper says its model downloads by itself: not while a file of
    // the user's stands in the way, or the engine can't run here.
    v.modelWhy->setVisible(!status.aboutARefusedFile() && status.kind != LocalModelStatus::Kind::noRunner);
    // The retry button appears only after a recorded failure for this engine. A new attempt erases
    // that record, so the button disappears as soon as it is pressed.
    v.modelRetry->setVisible(localDownloadErrors_.count(engine) != 0 && !status.usable() &&
                             status.kind != LocalModelStatus::Kind::downloading);
    if (status.kind == LocalModelStatus::Kind::downloading) {
        QString text = toQString(status.name());
        // The user may choose another engine while Parakeet is still being fetched. That download
        // is not stopped, so the line says what becomes of it.
        if (engine != "parakeet" && parakeetDownload_)
            text += localisedQString(". Parakeet finishes in the background; it can be deleted under Settings, Advanced.",
                        ". Parakeet докачается в фоне, удалить его можно в настройках, вкладка «Дополнительно».");
        v.modelState->setText(text);
        BrandAppearance::tintText(v.modelState, Tone(Brand::sub));
        return;
    }
    if (status.kind == LocalModelStatus::Kind::ready) {
        v.modelState->setText(toQString(status.name() + " · " + status.brief()));
        BrandAppearance::tintText(v.modelState, Tone(Brand::good));
        return;
    }
    // A download pressed for that failed is answered as Settings answers it.
    const bool pressFailed = downloadPressed_ && downloadAsked_ == engine && localDownloadErrors_.count(engine) &&
                             (status.kind == LocalModelStatus::Kind::offline || status.kind == LocalModelStatus::Kind::failed);
    // A failure after a press gets the failure text; one from a download that started by itself
    // gets the status's own sentence. States other than offline or failed use that sentence in
    // both cases.
    v.modelState->setText(toQString(pressFailed ? SetupTexts::downloadFailure(status) : status.sentence()));
    BrandAppearance::tintText(v.modelState, Tone(SetupTexts::needsAction(status) ? Brand::warning : Brand::sub));
}

// ----- Live transcript -------------------------------------------------------

void SetupForm::liveTranscriptionToggled() {
    auto& v = *v_;
    if (v.liveTranscription->isOn()) {
        // Switched on once its model is here: at once, or when a download
        // (from a mirror of the models) brings it.
        const std::string language = Config::text(Config::Key::transcriptionLanguage, Config::load()).value_or("");
        // The setting is written now only if the model for the chosen language is here. Otherwise
        // it stays unset, and the completion in downloadLiveModel writes it, so the stored setting
        // does not promise a live transcript that cannot run yet.
        if (services.liveModelReady(language)) Config::update(Config::Key::liveTranscriptionEnabled, true);
        downloadLiveModel();
        return;
    }
    Config::update(Config::Key::liveTranscriptionEnabled, std::nullopt);
    liveRefused_ = false;
    // The stop is requested before the source is dropped, because the completion handler keeps a
    // token and leaves at once when it sees the request. For that reason the flags are cleared
    // here and not left to that handler.
    if (liveDownload_) liveDownload_->request_stop();
    liveDownload_.reset();
    liveDownloading_ = false;
    v.liveStatus->clear();
    refresh();
}

void SetupForm::downloadLiveModel() {
    auto& v = *v_;
    if (liveDownloading_) return;
    const std::string language = Config::text(Config::Key::transcriptionLanguage, Config::load()).value_or("");
    if (services.liveModelReady(language)) {
        refresh();
        return;
    }
    liveRefused_ = false;
    // Set before the refresh, since refreshLive keeps the switch on and leaves the status text
    // alone while this flag is up. Otherwise the switch would fall back to off during the
    // download.
    liveDownloading_ = true;
    v.liveStatus->setText(localisedQString("preparing download…", "готовлюсь скачивать…"));
    refresh();
    liveDownload_.emplace();
    const std::stop_token stop = liveDownload_->get_token();
    auto download = services.downloadLiveModel;
    QPointer<SetupForm> self(this);
    auto progress = [self](double fraction) {
        onMain(self, [self, fraction] {
            // Drops reports that arrive after the download has ended or was switched off, which
            // would otherwise write a percentage into a finished row.
            if (!self->liveDownloading_) return;
            // The fraction is cut down, not rounded: 0.456 shows as 45%, and 100% appears only
            // when the whole has been reported.
            const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
            self->v_->liveStatus->setText(
                localisedQString("downloading — %1% of about 600 MB", "скачивание — %1% из примерно 600 МБ").arg(percent));
        });
    };
    inBackground<bool>(this,
                       [download, language, progress, stop] {
                           download(language, progress, stop);
                           return true;
                       },
                       [self, language, stop](Outcome<bool> outcome) {
                           // Nothing may be touched after a stop. The toggle has already reset the
                           // flags, and if the user switched on again meanwhile, they now belong
                           // to a newer download.
                           if (stop.stop_requested()) return;  // switched off meanwhile
                           auto& v = *self->v_;
                           // The model is looked for again, for the language the download was
                           // started with. A download that ended without an error but left no
                           // model counts as refused, and the setting stays unwritten.
                           const bool ready = !outcome.error && self->services.liveModelReady(language);
                           if (ready) {
                               Config::update(Config::Key::liveTranscriptionEnabled, true);
                           } else {
                               // The hub's words go to standard error; the row says what it needs.
                               if (outcome.error) SetupTexts::logDownloadFailure(outcome.error);
                               v.liveStatus->clear();
                               self->liveRefused_ = true;
                           }
                           self->liveDownloading_ = false;
                           self->liveDownload_.reset();
                           self->refresh();
                       });
}

void SetupForm::refreshLive(const Config::Object& reading) {
    auto& v = *v_;
    const bool on = Config::liveTranscriptionEnabled(reading);
    // On while its model is on its way, so the switch shows the user's ask.
    v.liveTranscription->setOn(on || liveDownloading_);
    // The switch exists before the rest of the row, so a refresh that comes before
    // liveTranscriptionRow has run stops here.
    if (!v.liveStatus) return;
    const std::string language = Config::text(Config::Key::transcriptionLanguage, reading).value_or("");
    const bool ready = services.liveModelReady(language);
    // Wanted (switched on here or elsewhere) and not here: the warning line
    // under the row says where a supplied copy goes, so the detail need not.
    const bool missing = !ready && (on || liveRefused_) && !liveDownloading_;
    const std::string private_ = localised("Nothing leaves this computer, and the final transcript is still made by the "
                                           "engine chosen above.",
                                           "С компьютера ничего не уходит, итоговую расшифровку всё равно делает "
                                           "выбранный выше движок.");
    if (v.liveDetail)
        v.liveDetail->setText(toQString(ready     ? localised("Uses the live-transcript model on this computer. ",
                                                      "Работает на модели расшифровки на лету с этого компьютера. ") +
                                                private_
                                 : missing ? private_
                                           : UnpublishedModel::needs(UnpublishedModel::Which::liveTranscript) + " " +
                                                 private_));
    if (ready) {
        int64_t bytes = 0;
        // The size comes from the list of stored models and stays zero if that list holds no live
        // model.
        for (const auto& m : ModelStorage().all(ParakeetEngine::configuredVersion()))
            if (m.kind == ModelStorage::Model::Kind::live) bytes = m.bytes;
        v.liveStatus->setText(on ? localisedQString("ready · ", "готова · ") + toQString(ModelStorage::describe(bytes)) : localisedQString("optional", "по желанию"));
        BrandAppearance::tintText(v.liveStatus, Tone(on ? Brand::good : Brand::sub));
        v.liveMissing->hide();
        return;
    }
    BrandAppearance::tintText(v.liveStatus, Tone(Brand::sub));
    v.liveMissing->setText(missing ? toQString(UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript)) : QString());
    v.liveMissing->setVisible(missing);
    // While the download runs, the status belongs to its progress reports and must not be replaced
    // here.
    if (liveDownloading_) return;
    // If the setting is on but the model is gone, the status is left empty and the warning under
    // the row does the talking. "Optional" appears only when the live transcript is neither on nor
    // refused.
    v.liveStatus->setText(on || missing ? QString() : localisedQString("optional", "по желанию"));
}

}  // namespace scribwell
