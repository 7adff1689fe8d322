// The summaries of the setup form: the back-end cards of the settings page,
// the search for tools, the key field and the wizard's plan.
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Setup/SetupSelection.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/ChoiceCard.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/SetupLayout.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskField.h"
#include "scribwell/windows/Controls/VeskSegments.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Settings/Background.h"
#include "scribwell/windows/Settings/SetupForm.h"
#include "scribwell/windows/Settings/SetupFormViews.h"
#include "scribwell/windows/Settings/SetupTexts.h"

namespace scribwell {

namespace {
// The two key addresses are also used as object names: showKeyProvider() stores the one that fits
// the provider on the key link, and the link's click opens whatever name it finds there.
const QString anthropicKeys = QStringLiteral("https://console.anthropic.com/settings/keys");
const QString openAIKeys = QStringLiteral("https://platform.openai.com/api-keys");
const QString claudeInstall = QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup");
const QString codexInstall = QStringLiteral("https://github.com/openai/codex");
const QString ollamaInstall = QStringLiteral("https://ollama.com/download/linux");

// Stacks the views top to bottom without outer margins. Adding them to the layout makes them
// children of the new widget, which itself has no parent yet: the caller has to place it.
QWidget* vbox(const std::vector<QWidget*>& views, int spacing) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* v : views) l->addWidget(v);
    return w;
}

// An empty, wrapping label for messages about the key. Its text comes from saveSummaryKey(), so it
// stays blank until a key has been entered.
QLabel* statusLine(const char* id) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(id));
    label->setFont(SetupLayout::statusFont());
    BrandAppearance::tintText(label, Tone(Brand::sub));
    label->setWordWrap(true);
    return label;
}
}  // namespace

// A caption with its field to the right. The caption has a fixed width so that the fields of rows
// stacked above each other start at the same place, and the field takes the rest of the row.
QWidget* SetupForm::summaryFieldRow(const QString& title, QWidget* field) {
    auto* label = new QLabel(title);
    label->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(label, Tone(Brand::sub));
    label->setFixedWidth(76);
    // The caption is a separate label that isn't tied to the field, so the field gets the same
    // words as its accessible name; a screen reader would otherwise meet an unnamed field.
    field->setAccessibleName(title);
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(label);
    l->addWidget(field, 1);
    return w;
}

// Builds the cards of the settings page and leaves the widgets in v_, where refreshSummaries(),
// showKeyProvider() and saveSummaryKey() reach them. The switch and the card group are used here
// without being created, so both must exist before this is called. The widgets get no stored
// values here; refreshSummaries() fills them in.
QWidget* SetupForm::summaryChoices() {
    auto& v = *v_;
    connect(v.summariesOn, &QAbstractButton::clicked, this, [this] { summariesToggled(); });
    v.keyProvider = new VeskSegments;
    v.keyProvider->setObjectName(QStringLiteral("summary.provider"));
    // The order of the labels is a contract: 0 is OpenAI, 1 Anthropic, 2 an OpenAI-compatible
    // server. The rest of the form compares these numbers directly, so a label that moves has to
    // move in those comparisons too.
    v.keyProvider->setLabels({QStringLiteral("OpenAI"), QStringLiteral("Anthropic"), QStringLiteral("OpenAI-compatible")});
    v.keyProvider->setSelectedSegment(1);
    connect(v.keyProvider, &VeskSegments::segmentChosen, this, [this](int) { keyProviderChanged(); });
    v.summaryKey = new VeskSecureField;
    v.summaryKey->setObjectName(QStringLiteral("summary.key"));
    v.summaryKey->setFont(SetupLayout::detailFont());
    // There is no save button: Qt sends editingFinished on Return and when the field loses focus,
    // and either one starts the check and the saving.
    connect(v.summaryKey, &QLineEdit::editingFinished, this, [this] { saveSummaryKey(); });
    v.summaryKeyStatus = statusLine("summary.key.status");
    // Makes a field that stores itself when editing ends. The id names the widget, the key is the
    // entry under "summary" that serverFieldDone() writes; the two are separate strings and must
    // be kept in step by hand.
    auto field = [this](const char* id, const char* key) {
        auto* f = new VeskField;
        f->setObjectName(QString::fromLatin1(id));
        f->setFont(SetupLayout::detailFont());
        const QString k = QString::fromLatin1(key);
        connect(f, &QLineEdit::editingFinished, this, [this, k, f] { serverFieldDone(k, f); });
        return f;
    };
    v.summaryOpenAIBaseURL = field("summary.openai_base_url", "openai_base_url");
    v.summaryOpenAIModel = field("summary.openai_model", "openai_model");
    v.summaryOllamaBaseURL = field("summary.ollama_base_url", "ollama_base_url");
    v.summaryOllamaModel = field("summary.ollama_model", "ollama_model");
    // The address row is kept by itself as well as inside the options block, because an OpenAI key
    // shows the model without the address, while a compatible server shows both.
    v.summaryOpenAIBaseURLRow = summaryFieldRow(localisedQString("Base URL", "URL сервера"), v.summaryOpenAIBaseURL);
    v.summaryOpenAIOptions =
        vbox({v.summaryOpenAIBaseURLRow, summaryFieldRow(localisedQString("Model", "Модель"), v.summaryOpenAIModel)}, 6);
    // The address is read from the link's object name at the moment of the click. A captured
    // address would go on opening the Anthropic page after the provider was switched to OpenAI.
    v.summaryKeyLink = SetupLayout::link(localisedQString("Get a key", "Получить ключ"), anthropicKeys, [this] {
        openLink(v_->summaryKeyLink->objectName());
    });
    auto* ollamaFields = vbox({summaryFieldRow(localisedQString("Base URL", "URL сервера"), v.summaryOllamaBaseURL),
                               summaryFieldRow(localisedQString("Model", "Модель"), v.summaryOllamaModel)},
                              6);
    // The address is captured by value: the parameter is a reference that may be gone by the time
    // the link is clicked.
    auto link = [this](const QString& title, const QString& address) {
        return SetupLayout::link(title, address, [this, address] { openLink(address); });
    };
    // The card ids carry meaning. summaryCardPicked() writes "vesky", "claude-cli", "codex-cli"
    // and "ollama" to the configuration as they are, and detectTools() finds its cards by them;
    // "api-key" alone is translated into a back-end first.
    auto* vesky = new ChoiceCard(QStringLiteral("vesky"), localisedQString("Vesky, free", "Vesky, бесплатно"),
                                 toQString(SetupTexts::veskyDetail()), {}, false);
    auto* claude = new ChoiceCard(QStringLiteral("claude-cli"), QStringLiteral("Claude Code"),
                                  localisedQString("On the subscription you're already signed into. No key.",
                                      "По подписке, в которую вы уже вошли. Ключ не нужен."),
                                  {link(localisedQString("Install it", "Установить"), claudeInstall)}, false);
    auto* codex = new ChoiceCard(QStringLiteral("codex-cli"), QStringLiteral("Codex"),
                                 localisedQString("Same deal, on your OpenAI subscription.", "То же самое, но по подписке OpenAI."),
                                 {link(localisedQString("Install it", "Установить"), codexInstall)}, false);
    // One card stands for two back-ends: the provider switch inside it decides between
    // "anthropic-api" and "openai-api", and showKeyProvider() shows or hides the rest of its
    // contents to match.
    auto* own = new ChoiceCard(QStringLiteral("api-key"), localisedQString("My own key", "Свой ключ"),
                               localisedQString("Billed per meeting, needs no CLI.", "Оплата за встречу, без CLI."),
                               {v.keyProvider, v.summaryKey, v.summaryOpenAIOptions, v.summaryKeyStatus,
                                v.summaryKeyLink},
                               false);
    auto* ollama = new ChoiceCard(QStringLiteral("ollama"), QStringLiteral("Ollama"),
                                  localisedQString("Local by default. A remote URL sends the transcript there.",
                                      "По умолчанию локально. На удалённый адрес уйдёт расшифровка."),
                                  {ollamaFields, link(localisedQString("Install Ollama", "Установить Ollama"), ollamaInstall)}, false);
    for (auto* c : {vesky, claude, codex, own, ollama}) c->setObjectName(QStringLiteral("summary.card.") + c->id());
    v.summaryCards->adopt({vesky, claude, codex, own, ollama});
    // The handler holds the form through a QPointer, so a pick that arrives after the form is gone
    // does nothing.
    QPointer<SetupForm> self(this);
    v.summaryCards->onChange = [self](const QString& id) {
        if (self) self->summaryCardPicked(id);
    };
    // The two tools side by side; the own key, with its provider switch and
    // fields, has a row of its own.
    auto* middle = new QWidget;
    auto* ml = new QHBoxLayout(middle);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(12);
    // Equal stretch gives the two cards the same width, whatever the length of their texts.
    for (auto* c : {claude, codex}) ml->addWidget(c, 1);
    return SetupLayout::group(
        {vesky, middle, own, ollama,
         detailText(localisedQString("Vesky, Claude, Codex and API models receive meeting content. Ollama stays on this "
                                 "computer only with a localhost URL.",
                                 "Vesky, Claude, Codex и API-модели получают данные встречи. Ollama остаётся на этом "
                                 "компьютере, только если адрес — localhost."),
                             2, 520)},
        12);
}

// Turning summaries off writes an explicit false; turning them on passes no value instead of true.
// summaryPlanPicked() and useOllama() switch them on in the same way.
void SetupForm::summariesToggled() {
    Config::update(Config::Key::summaryEnabled,
                   v_->summariesOn->isOn() ? std::nullopt : std::optional<nlohmann::json>(false));
    refresh();
}

// Stores the back-end behind a card. With the own-key card and segment 1 that is "anthropic-api",
// with segment 0 or 2 "openai-api"; a card such as "ollama" is stored under its own id.
void SetupForm::summaryCardPicked(const QString& id) {
    // A card names one back-end, Claude Code too: the automatic choice is
    // what no card was picked for.
    std::optional<nlohmann::json> value;
    // Segments 0 and 2 give the same back-end here. What tells them apart is the compatible flag,
    // which keyProviderChanged() writes when the segment changes.
    if (id == "api-key")
        value = v_->keyProvider->selectedSegment() == 1 ? "anthropic-api" : "openai-api";
    else
        value = id.toStdString();
    Config::update(Config::Key::summaryBackend, value);
    refresh();
}

// Follows the provider switch: drops what was entered for the previous provider, stores the new
// choice as far as it applies, and shows the fields that belong to it.
void SetupForm::keyProviderChanged() {
    auto& v = *v_;
    // A key typed for one provider must not stay in the field: saveSummaryKey() goes by the
    // segment on this page and would send it to the other service. The message about it goes too.
    v.summaryKeyStatus->clear();
    v.summaryKey->clear();
    const int segment = v.keyProvider->selectedSegment();
    const std::string backend = segment == 1 ? "anthropic-api" : "openai-api";
    // Segment 0 stores false and segment 2 stores true. Anthropic leaves the flag alone, so the
    // kind of OpenAI server chosen earlier is kept.
    if (backend == "openai-api") Config::update(Config::Key::summaryOpenAICompatible, segment == 2);
    // The back-end is written only while the own-key card is the selected one. Without this test,
    // looking through the providers while, say, Ollama is selected would move the summaries to an
    // API.
    for (auto* card : v.summaryCards->cards())
        if (card->isSelected()) {
            if (card->id() == "api-key") Config::update(Config::Key::summaryBackend, backend);
            break;
        }
    showKeyProvider();
}

// Fits the key field and what surrounds it to the provider. It reads the switch, so a caller sets
// the segment first.
void SetupForm::showKeyProvider() {
    auto& v = *v_;
    // The wizard must leave here: wizardSummaries() makes no provider switch, no OpenAI options
    // and no single key link, so the lines below would have nothing to work on. Its one field
    // takes either provider's key, hence the shared prefix.
    if (layout_ == Layout::wizard) {
        v.summaryKey->setPlaceholderText(QString::fromLatin1(SetupTexts::sharedKeyPrefix()) + QStringLiteral("…"));
        return;
    }
    const int segment = v.keyProvider->selectedSegment();
    v.summaryKey->setPlaceholderText(segment == 1 ? QString::fromLatin1(SetupTexts::anthropicKeyPrefix()) +
                                                        QStringLiteral("…")
                                                  : localisedQString("API key", "API-ключ"));
    // Segment 0 shows the model and the key link, segment 1 the link alone, segment 2 the address
    // and the model without a link, since a server of one's own has no known page for keys. The
    // address row lies inside the options block and disappears with it.
    v.summaryOpenAIOptions->setVisible(segment != 1);
    v.summaryOpenAIBaseURLRow->setVisible(segment == 2);
    v.summaryKeyLink->setVisible(segment != 2);
    // This is the address the link will open: its click handler reads the object name back.
    v.summaryKeyLink->setObjectName(segment == 1 ? anthropicKeys : openAIKeys);
}

// Stores one server field. Surrounding blanks are dropped, and a field left blank passes no value
// instead of an empty string. refresh() then puts the value in force back into the fields that
// don't have the focus; a changed Ollama address or model also makes refreshSummaries() search
// again.
void SetupForm::serverFieldDone(const QString& key, VeskField* field) {
    const std::string value = trimmedText(field->text().toStdString());
    Config::update({"summary", key.toStdString()},
                   value.empty() ? std::nullopt : std::optional<nlohmann::json>(value));
    refresh();
}

// Takes the typed key through four steps: find its back-end, make sure its slot may be written,
// ask the service about it in the background, and store it only if the service accepts it. The
// settings page and the wizard share this; they differ in how the back-end is found.
void SetupForm::saveSummaryKey() {
    auto& v = *v_;
    const std::string key = trimmedText(v.summaryKey->text().toStdString());
    // Leaving the field without typing anything also ends up here, and so does leaving it after a
    // successful save has cleared it. Neither may start a check or change the message.
    if (key.empty()) return;
    std::string backend;
    // On the settings page the provider switch decides. The wizard has no switch, so there the key
    // itself must show whose it is, and one that isn't recognised is refused before anything is
    // sent.
    if (layout_ == Layout::settings) {
        backend = v.keyProvider->selectedSegment() == 1 ? "anthropic-api" : "openai-api";
    } else if (auto found = SetupTexts::backendOfKey(key)) {
        backend = *found;
    } else {
        v.summaryKeyStatus->setText(toQString(SetupTexts::notAKeySentence()));
        refresh();
        return;
    }
    const auto reading = Config::load();
    // The slot is worked out once and kept for the answer: the place that was checked for
    // ownership is the place the key is written to, even if the configuration changes during the
    // check.
    const auto slot = Credentials::summarySlot(backend, reading);
    // A slot that doesn't belong to ScribWell is left alone. This comes before the check, so a key
    // that could not be stored isn't sent anywhere.
    if (!slot.isScribWells()) {
        v.summaryKeyStatus->setText(toQString(Credentials::notOursToWrite(slot)));
        refreshWizardSummaries();
        return;
    }
    v.summaryKeyStatus->setText(localisedQString("checking…", "проверяю…"));
    // In the wizard the message label is hidden while its text is empty, so a new text needs this
    // call to become visible. On the settings page the call returns at once.
    refreshWizardSummaries();
    Credentials::Check check;
    check.key = key;
    if (backend == "anthropic-api") {
        check.service = Credentials::Check::Service::anthropic;
    } else {
        check.service = Credentials::Check::Service::openAI;
        // The key is tested against the configured address, which for a compatible server is that
        // server. The address comes from the configuration, not from the field on the page.
        check.baseURL = Config::summary(reading).openAIBaseURL;
    }
    // The check is copied out of the form, and the worker gets just this copy and the request, so
    // it doesn't touch the form or its widgets while it runs.
    auto ask = services.checkKey;
    QPointer<SetupForm> self(this);
    inBackground<Credentials::Verdict>(this, [ask, check] { return ask(check); },
                                       [self, backend, key, slot](Outcome<Credentials::Verdict> outcome) {
        auto& v = *self->v_;
        // A check that ended without a result counts as an unreachable service, so the key isn't
        // stored on a guess.
        const auto verdict = outcome.value.value_or(Credentials::Verdict::unreachable());
        if (verdict.kind != Credentials::Verdict::Kind::works) {
            // The sentence depends on whether the slot already holds a secret. Nothing has been
            // written at this point, so an earlier key is still in place.
            v.summaryKeyStatus->setText(toQString(verdict.sentence(Config::secret(slot.path).has_value())));
            self->refreshWizardSummaries();
            return;
        }
        // If writing fails, the function stops before the field is cleared and before the back-end
        // is changed: the typed key is still there to try again, and the summaries stay as they
        // were.
        try {
            Credentials::writeSecret(key, slot.path);
        } catch (const std::exception& e) {
            v.summaryKeyStatus->setText(localisedQString("couldn't save the key: ", "не удалось сохранить ключ: ") + toQString(e.what()));
            return;
        }
        // The field is emptied only after the key is stored. The later loss of focus then finds
        // nothing in it and doesn't start a second check.
        v.summaryKey->clear();
        v.summaryKeyStatus->setText(toQString(verdict.sentence(false)));
        // The back-end changes last, so the configuration doesn't point to a service whose key was
        // refused or couldn't be saved.
        Config::update(Config::Key::summaryBackend, backend);
        self->refresh();
    });
}

// Looks for the command-line tools and asks the Ollama server in the background, then records the
// findings for both layouts and refreshes the form. One search runs at a time; a request made
// during it leads to one more search afterwards, however many such requests there were.
void SetupForm::detectTools(std::function<void()> done) {
    // What is asked for meanwhile may have changed since the running search
    // began (an address, a server started): it is asked once more after it.
    if (lookingForTools_) {
        lookAgain_ = true;
        return;
    }
    lookingForTools_ = true;
    Tooling::forget();
    // Both lookups are copied so that the worker can call them without reaching into the form.
    auto find = services.findTool;
    auto models = services.ollamaModels;
    // What one search brings back. For the server, no value means that it didn't answer, while an
    // empty list means that it answered and has no models; later code treats the two differently.
    struct Findings {
        std::optional<Tooling::Found> claude, codex, ollama;
        std::optional<std::vector<OllamaClient::Model>> served;
    };
    // The server asked about; a change of it asks again.
    const auto asked = Config::summary(Config::load());
    // The address and model are noted before the search starts. If they are edited while it runs,
    // the pair stored at the end is the old one, and refreshSummaries() notices the difference and
    // asks again.
    const std::pair<std::string, std::string> server{asked.ollamaBaseURL, asked.ollamaModel};
    QPointer<SetupForm> self(this);
    inBackground<Findings>(this,
                           [find, models] {
                               Findings f;
                               f.claude = find("claude");
                               f.codex = find("codex");
                               f.ollama = find("ollama");
                               f.served = models();
                               return f;
                           },
                           [self, done, server](Outcome<Findings> outcome) {
                               auto& v = *self->v_;
                               // A search that failed as a whole is treated as one that found
                               // nothing. It still counts as finished, so the form doesn't wait
                               // for ever.
                               const Findings f = outcome.value.value_or(Findings{});
                               // Read afresh, because the configuration may have changed while the
                               // worker was busy.
                               const auto settings = Config::summary(Config::load());
                               const bool local = OllamaClient::isLocal(settings.ollamaBaseURL);
                               // A tool works only if it also gave a version. One that was found
                               // without a version is marked as not working, yet its install link
                               // is hidden, since it is already there. A card that doesn't exist
                               // is skipped.
                               auto tool = [&](const char* id, const std::optional<Tooling::Found>& found) {
                                   if (auto* card = v.summaryCards->card(QString::fromLatin1(id))) {
                                       card->works = found && found->version;
                                       card->setStatus(toQString(SetupTexts::describe(found)));
                                       if (card->linkButton()) card->linkButton()->setVisible(!found);
                                   }
                               };
                               tool("claude-cli", f.claude);
                               tool("codex-cli", f.codex);
                               const auto [status, works] = SetupTexts::ollamaStatus(
                                   f.served, settings.ollamaModel, local, f.ollama.has_value());
                               if (auto* card = v.summaryCards->card(QStringLiteral("ollama"))) {
                                   card->works = works;
                                   card->setStatus(toQString(status));
                                   // Installing Ollama here helps only if the address is this
                                   // computer's; for a remote server the link stays hidden even
                                   // when no local program was found.
                                   if (card->linkButton()) card->linkButton()->setVisible(!f.ollama && local);
                               }
                               // The keys are the back-end names used in the configuration,
                               // because summaryFound() and chosenSummaryIsMissing() look tools up
                               // by them. For Ollama the verdict on the server and its model
                               // counts, not the mere presence of the program.
                               self->summaryToolRuns_ = {{"claude-cli", f.claude && f.claude->version},
                                                         {"codex-cli", f.codex && f.codex->version},
                                                         {"ollama", works}};
                               self->summaryServed_ = f.served;
                               self->summaryLooked_ = true;
                               // All of this state has to be in place before refresh(). With the
                               // search marked as over but the old server pair still stored,
                               // refreshSummaries() would see a changed server and start another
                               // search at once.
                               self->lookingForTools_ = false;
                               self->lookedAtServer_ = server;
                               self->refresh();
                               if (done) done();
                               // The form is tested again because done() is the caller's code and
                               // may have closed it.
                               if (self && self->lookAgain_) {
                                   // Cleared before the call, not after it: refresh() may already
                                   // have started a search, in which case detectTools() sets the
                                   // flag again, and clearing it afterwards would lose that
                                   // request.
                                   self->lookAgain_ = false;
                                   self->detectTools();
                               }
                           });
}

// Tells whether summaries are switched on but no back-end is ready to write them. It starts no
// search of its own; it judges by the findings detectTools() left behind.
bool SetupForm::chosenSummaryIsMissing() {
    const auto settings = Config::summary(Config::load());
    // With summaries off, or with "none" as the back-end, nothing is expected to run, so nothing
    // can be missing.
    if (!settings.enabled || settings.backend == "none") return false;
    // Until the search has answered, nothing is known to be missing.
    if (!summaryLooked_) return false;
    // The same judgement as the health report's, on what the form found.
    const auto runs = [&](const char* tool) {
        // A tool without an entry counts as one that doesn't run.
        auto it = summaryToolRuns_.find(tool);
        return it != summaryToolRuns_.end() && it->second;
    };
    DoctorReport::OllamaStatus ollama;
    // An answer makes the server "running" even if its list of models is empty; only a missing
    // answer makes it "unreachable".
    ollama.kind = summaryServed_ ? DoctorReport::OllamaStatus::Kind::running : DoctorReport::OllamaStatus::Kind::unreachable;
    if (summaryServed_) ollama.models = *summaryServed_;
    const auto facts =
        DoctorReport::factsFrom(runs("claude-cli"), runs("codex-cli"), ollama, platform::ThisComputer::Lookup::none);
    return DoctorReport::readyBackends(MeetingEgress::Route{settings.backend, settings.configuredModel}, facts, settings)
        .empty();
}

// Brings the controls in line with the configuration it is given. Both layouts use the server
// check and the switch; the cards and fields after that belong to the settings page.
void SetupForm::refreshSummaries(const Config::Object& reading) {
    auto& v = *v_;
    const auto settings = Config::summary(reading);
    // A server whose address or model changed (here, on the Advanced page or
    // in the file) is asked again, as the health report asks it.
    if (lookedAtServer_ && !lookingForTools_ &&
        *lookedAtServer_ != std::pair(settings.ollamaBaseURL, settings.ollamaModel))
        detectTools();
    v.summariesOn->setOn(settings.enabled);
    // The cards, provider switch and server fields below are made by summaryChoices(), which the
    // wizard's page does without.
    if (layout_ != Layout::settings) return;
    // The automatic choice shows the back-end it would use now; while none
    // is found (or the search has not answered yet) no card is chosen.
    std::optional<std::string> inUse = settings.backend;
    if (settings.backend == "auto") {
        inUse.reset();
        if (summaryLooked_)
            inUse = SetupSelection::summaryFound("auto", summaryToolRuns_, Config::anthropicKey().has_value(),
                                                 Credentials::summaryOpenAIKey(reading).has_value());
    }
    // Several back-ends can share a card, so the name is translated into a card id first. Without
    // a back-end the selection is cleared.
    v.summaryCards->select(inUse ? std::optional<QString>(toQString(SetupSelection::summaryChoice(*inUse))) : std::nullopt);
    // The switch is moved only for an API back-end: "openai-api" gives segment 2 with the
    // compatible flag and 0 without it. With any other back-end it stays where the user left it.
    if (inUse == "anthropic-api")
        v.keyProvider->setSelectedSegment(1);
    else if (inUse == "openai-api")
        v.keyProvider->setSelectedSegment(settings.openAICompatible ? 2 : 0);
    // A field with the focus is left alone. A refresh can come from a background search, and it
    // would otherwise replace what is being typed.
    auto show = [](VeskField* f, const std::string& text) {
        if (!f->hasFocus()) f->setText(toQString(text));
    };
    show(v.summaryOpenAIBaseURL, settings.openAIBaseURL);
    show(v.summaryOpenAIModel, settings.openAIModel);
    show(v.summaryOllamaBaseURL, settings.ollamaBaseURL);
    show(v.summaryOllamaModel, settings.ollamaModel);
    // Has to follow the choice of segment above, because it shows the fields for whichever segment
    // is selected now.
    showKeyProvider();
    for (auto* card : v.summaryCards->cards()) {
        card->setEnabled(settings.enabled);
        // The effect already on the card is looked up first, so repeated refreshes with summaries
        // off reuse it instead of installing a new one each time.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        if (!settings.enabled) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(card);
                card->setGraphicsEffect(effect);
            }
            effect->setOpacity(0.45);
        } else if (effect) {
            // Qt deletes the installed effect when it is replaced, so the pointer must not be used
            // after this. The next time summaries are switched off a new effect is made.
            card->setGraphicsEffect(nullptr);
        }
    }
}

// ----- Wizard page ------------------------------------------------------------

// The Ollama option of the wizard: whether the server at the configured
// address answers decides between its install link and the button that
// chooses it.
QWidget* SetupForm::ollamaOptionRow() {
    auto& v = *v_;
    auto* title = new QLabel(QStringLiteral("Ollama"));
    title->setFont(SetupLayout::titleFont());
    // A first text for the time before any answer, as if for a local server.
    // refreshWizardSummaries() replaces it with one that fits the findings.
    v.ollamaOption = detailText(toQString(SetupTexts::ollamaOption(std::nullopt, {}, true)), 2, 420);
    v.ollamaOption->setObjectName(QStringLiteral("summary.ollama.detail"));
    // Its text changes with the server's answer: room for its two lines.
    v.ollamaOption->setMinimumHeight(QFontMetrics(v.ollamaOption->font()).lineSpacing() * 2 + 2);
    v.ollamaInstall = SetupLayout::link(localisedQString("Install it", "Установить"), ollamaInstall,
                                        [this] { openLink(ollamaInstall); });
    v.ollamaInstall->setObjectName(QStringLiteral("summary.ollama.install"));
    v.ollamaUse = SetupLayout::actionButton(localisedQString("Use it", "Выбрать"), [this] { useOllama(); });
    v.ollamaUse->setObjectName(QStringLiteral("summary.ollama.use"));
    // Hidden until refreshWizardSummaries() knows of a server that answers with a usable model.
    v.ollamaUse->hide();
    return SetupLayout::row(nullptr, std::nullopt, title, v.ollamaOption, {v.ollamaInstall, v.ollamaUse});
}

// Builds the wizard's page: a line shown while the search runs, the plan cards, and a folded list
// of other options. All of it is created once, and refreshWizardSummaries() decides what is
// visible, so the parts it needs are kept in v_ or found by name.
QWidget* SetupForm::wizardSummaries() {
    auto& v = *v_;
    v.summaryLooking = new QLabel(localisedQString("Looking at what is already on this computer…",
                                      "Смотрю, что уже есть на этом компьютере…"));
    v.summaryLooking->setObjectName(QStringLiteral("summary.looking"));
    v.summaryLooking->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(v.summaryLooking, Tone(Brand::sub));
    // The key field and its message use the same members as on the settings page, which lets
    // saveSummaryKey() serve both layouts.
    v.summaryKey = new VeskSecureField;
    v.summaryKey->setObjectName(QStringLiteral("summary.key"));
    v.summaryKey->setFont(SetupLayout::detailFont());
    v.summaryKey->setPlaceholderText(QString::fromLatin1(SetupTexts::sharedKeyPrefix()) + QStringLiteral("…"));
    connect(v.summaryKey, &QLineEdit::editingFinished, this, [this] { saveSummaryKey(); });
    v.summaryKeyStatus = statusLine("summary.key.status");
    auto link = [this](const QString& title, const QString& address) {
        return SetupLayout::link(title, address, [this, address] { openLink(address); });
    };
    auto* links = new QWidget;
    auto* ll = new QHBoxLayout(links);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(12);
    ll->addWidget(link(localisedQString("Anthropic key", "Ключ Anthropic"), anthropicKeys));
    ll->addWidget(link(localisedQString("OpenAI key", "Ключ OpenAI"), openAIKeys));
    ll->addStretch(1);
    // Made without words: refreshWizardSummaries() gives it a title and detail once it knows which
    // back-end was found.
    auto* found = new ChoiceCard(QStringLiteral("summary.found"), QString(), QString(), {}, false);
    auto* vesky = new ChoiceCard(QStringLiteral("summary.vesky"),
                                 localisedQString("Summaries from Vesky, free", "Саммари от Vesky, бесплатно"),
                                 toQString(SetupTexts::veskyDetail()), {}, false);
    auto* later = new ChoiceCard(QStringLiteral("summary.later"), localisedQString("Set up later", "Настроить позже"),
                                 localisedQString("Only the transcript for now. Summaries start once a model is connected in "
                                     "Settings.",
                                     "Пока только расшифровка. Саммари появятся, когда в настройках будет подключена "
                                     "модель."),
                                 {}, false);
    auto* key = new ChoiceCard(QStringLiteral("summary.key"), localisedQString("Paste a key", "Вставить ключ"),
                               localisedQString("Anthropic or OpenAI. They bill you, usually cents a meeting, and the meeting's text "
                                   "goes to them. We work out which key it is.",
                                   "Anthropic или OpenAI. Счёт выставляют они, обычно центы за встречу, и текст "
                                   "встречи уходит к ним. Какой это ключ, мы поймём сами."),
                               {v.summaryKey, v.summaryKeyStatus, links}, false);
    auto* off = new ChoiceCard(QStringLiteral("summary.off"), localisedQString("No summaries", "Без саммари"),
                               localisedQString("Only the transcript. Nothing goes anywhere to be summarised.",
                                   "Только расшифровка. Ничего никуда не уходит для саммари."),
                               {}, false);
    for (auto* c : {found, vesky, later, key, off}) c->setObjectName(c->id());
    // Said plainly whenever the page itself picked the free server.
    auto* notice = new QLabel(localisedQString("Nothing else was found here, so summaries go to the free Vesky server: the "
                                  "meeting's text leaves this computer. Choose “No summaries” to keep it here.",
                                  "Ничего другого здесь не нашлось, поэтому саммари будет писать бесплатный сервер "
                                  "Vesky: текст встречи уйдёт с этого компьютера. Выберите «Без саммари», чтобы он "
                                  "остался здесь."));
    // refreshWizardSummaries() finds this label by its name and uses it without a test for null,
    // so the name must be the same in both places and the label must stay inside the plan block.
    notice->setObjectName(QStringLiteral("summary.auto-notice"));
    notice->setWordWrap(true);
    notice->setFont(SetupLayout::detailFont());
    BrandAppearance::tintText(notice, Tone(Brand::warning));
    notice->hide();
    v.summaryPlanBlock = vbox({notice, found, vesky, off, later, key}, 12);
    v.summaryPlan->adopt({found, vesky, off, later, key});
    QPointer<SetupForm> self(this);
    v.summaryPlan->onChange = [self](const QString& id) {
        if (self) self->summaryPlanPicked(id);
    };
    v.otherSummariesToggle = new VeskButton(localisedQString("Other options", "Другие варианты"), VeskButton::Kind::ghost,
                                            VeskButton::Size::small);
    v.otherSummariesToggle->setObjectName(QStringLiteral("summary.other"));
    connect(v.otherSummariesToggle, &QAbstractButton::clicked, this, [this] { otherSummariesToggled(); });
    v.otherSummariesRow = new QWidget;
    auto* tl = new QHBoxLayout(v.otherSummariesRow);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(v.otherSummariesToggle);
    tl->addStretch(1);
    // One row of the list of other options. The control at its end is optional: without one the
    // row gets an empty tail, not a null widget.
    auto option = [&](const QString& title, const QString& detail, QWidget* trailing) {
        auto* t = new QLabel(title);
        t->setFont(SetupLayout::titleFont());
        std::vector<QWidget*> tail;
        if (trailing) tail.push_back(trailing);
        return SetupLayout::row(nullptr, std::nullopt, t, detailText(detail, 2, 420), tail);
    };
    v.otherSummaries = vbox({SetupLayout::box(
                                {option(QStringLiteral("Claude Code"),
                                        localisedQString("If you have the subscription. Installed from a terminal.",
                                            "Если есть подписка. Ставится из терминала."),
                                        link(localisedQString("Install it", "Установить"), claudeInstall)),
                                 option(QStringLiteral("Codex"),
                                        localisedQString("The same, on an OpenAI subscription.", "То же, по подписке OpenAI."),
                                        link(localisedQString("Install it", "Установить"), codexInstall)),
                                 ollamaOptionRow(),
                                 option(localisedQString("Your own server", "Свой сервер"),
                                        localisedQString("In Settings, with the rest.", "В настройках, вместе с остальным."),
                                        nullptr)})},
                            0);
    v.otherSummaries->setObjectName(QStringLiteral("summary.others"));
    v.otherSummaries->hide();
    return SetupLayout::group({v.summaryLooking, v.summaryPlanBlock, v.otherSummariesRow, v.otherSummaries}, 12);
}

// Folds or unfolds the other options. On the first click the list is hidden, so it is shown, and
// the button, which asks again afterwards, then offers to hide it. isHidden() tells the list's own
// state; isVisible() would also be false whenever a parent isn't shown.
void SetupForm::otherSummariesToggled() {
    auto& v = *v_;
    v.otherSummaries->setVisible(v.otherSummaries->isHidden());
    v.otherSummariesToggle->setTitle(v.otherSummaries->isHidden() ? localisedQString("Other options", "Другие варианты")
                                                                  : localisedQString("Hide other options", "Скрыть другие варианты"));
}

// Turns a click on a plan card into configuration. A click is the user's own decision, so it ends
// the page's right to choose by itself and also to take its earlier choice back.
void SetupForm::summaryPlanPicked(const QString& id) {
    summaryPlanSettled_ = true;
    summaryVeskyByPage_ = false;
    summaryKeyOpen_ = id == "summary.key";
    // Choosing any card but "No summaries" switches summaries on again, "Set up later" included.
    Config::update(Config::Key::summaryEnabled,
                   id == "summary.off" ? std::optional<nlohmann::json>(false) : std::nullopt);
    if (id == "summary.vesky") {
        Config::update(Config::Key::summaryBackend, "vesky");
    } else if (id != "summary.off") {
        // The found, later and key cards all mean "not Vesky", so a stored "vesky" is removed. Any
        // other back-end is kept: "claude-cli" survives a click on the found card. "No summaries"
        // doesn't touch the back-end at all.
        if (Config::summary(Config::load()).backend == "vesky") Config::update(Config::Key::summaryBackend, std::nullopt);
    }
    refresh();
    // Asked after refresh(), because refreshWizardSummaries() shows the key field while the flag
    // is set and clears the flag if a back-end has been found meanwhile.
    if (summaryKeyOpen_) focusKey(v_->summaryKey);
}

void SetupForm::summaryPageShown() {
    // Set before refresh(): until the page has been seen, refreshWizardSummaries() may not choose
    // the free server by itself.
    summaryPageSeen_ = true;
    refresh();
    // A server started (or a tool installed) since the last look is seen.
    detectTools();
}

// Chooses the Ollama server that answered the last search. It does nothing if there was no answer
// or no model to use; otherwise it switches summaries on and stores the back-end, together with
// the model if that has to change.
void SetupForm::useOllama() {
    if (!summaryServed_) return;
    const auto settings = Config::summary(Config::load());
    const auto model = SetupTexts::ollamaModelToUse(*summaryServed_, settings.ollamaModel);
    if (!model) return;
    // The same marks as a click on a plan card leaves: the choice is the user's, and the key field
    // closes.
    summaryPlanSettled_ = true;
    summaryVeskyByPage_ = false;
    summaryKeyOpen_ = false;
    Config::update(Config::Key::summaryEnabled, std::nullopt);
    // A server without the configured model writes with one it has.
    if (*model != settings.ollamaModel) Config::update({"summary", "ollama_model"}, *model);
    Config::update(Config::Key::summaryBackend, "ollama");
    // The server answered with that model a moment ago: it runs.
    summaryToolRuns_["ollama"] = true;
    // The model may just have been changed above. Storing the new pair as already asked about
    // keeps refreshSummaries() from taking this for a changed server and searching again.
    lookedAtServer_ = std::pair(settings.ollamaBaseURL, *model);
    refresh();
}

// Decides what the wizard's page shows, from the configuration, the stored keys and the last
// search. It may also change the configuration: it picks the free server when nothing else is
// there and withdraws that pick when something turns up. It therefore reads the settings again
// after each change.
void SetupForm::refreshWizardSummaries() {
    auto& v = *v_;
    if (layout_ != Layout::wizard) return;
    v.summaryLooking->setVisible(!summaryLooked_);
    v.summaryPlanBlock->setVisible(summaryLooked_);
    v.otherSummariesRow->setVisible(summaryLooked_);
    if (!summaryLooked_) v.otherSummaries->hide();
    const auto reading = Config::load();
    auto settings = Config::summary(reading);
    const bool anthropic = Config::anthropicKey().has_value();
    const bool openAI = Credentials::summaryOpenAIKey(reading).has_value();
    // "vesky" is looked up as "auto", so the answer tells whether there is something besides the
    // free server. Otherwise the page couldn't see that its own pick is no longer needed.
    auto findFor = [&](const std::string& backend) {
        return SetupSelection::summaryFound(backend == "vesky" ? "auto" : backend, summaryToolRuns_, anthropic, openAI);
    };
    // The page picks the free server by itself only while the user looks at
    // it, and says so; "No summaries" stays one click away.
    if (summaryLooked_ && summaryPageSeen_ && !summaryPlanSettled_ && !findFor(settings.backend) &&
        !summaryKeyOpen_ && settings.enabled && settings.backend == "auto") {
        // Settled from here on, so this happens once and later refreshes skip it. The second flag
        // remembers that the page chose, not the user; the notice and the withdrawal below depend
        // on it.
        summaryPlanSettled_ = true;
        summaryVeskyByPage_ = true;
        Config::update(Config::Key::summaryBackend, "vesky");
        settings = Config::summary(Config::load());
    }
    // A tool or a key has turned up since the page picked the free server, so that pick is taken
    // back. A Vesky card the user clicked isn't affected: the click cleared the flag.
    if (summaryVeskyByPage_ && findFor(settings.backend) && settings.backend == "vesky") {
        summaryVeskyByPage_ = false;
        Config::update(Config::Key::summaryBackend, std::nullopt);
        settings = Config::summary(Config::load());
    }
    // Looked up again, since either step above may have changed the back-end.
    const auto found = findFor(settings.backend);
    auto* notice = v.summaryPlanBlock->findChild<QLabel*>(QStringLiteral("summary.auto-notice"));
    const bool pickedByPage = summaryVeskyByPage_ && settings.backend == "vesky";
    notice->setVisible(pickedByPage);
    v.summaryPlan->card(QStringLiteral("summary.found"))->setVisible(found.has_value());
    // Declining is offered when something would otherwise write the summaries unasked, and the
    // card also stays while it is the current choice. If nothing was found and the user clicked
    // Vesky, this card is hidden and "Set up later" takes its place.
    v.summaryPlan->card(QStringLiteral("summary.off"))->setVisible(found.has_value() || pickedByPage ||
                                                                   !settings.enabled);
    v.summaryPlan->card(QStringLiteral("summary.later"))->setVisible(!found);
    v.summaryPlan->card(QStringLiteral("summary.key"))->setVisible(!found);
    // The selection goes by rank. With a back-end found it is "No summaries" if they are off, then
    // Vesky if that is stored, then the found card. With none found, an open key field comes
    // first, then "No summaries", then Vesky, and "Set up later" is what remains.
    if (found) {
        // With a back-end at hand the key card is hidden, so its field must not stay open; this is
        // also how the field closes after a key has been saved.
        summaryKeyOpen_ = false;
        const auto [title, detail] = SetupTexts::foundWords(*found, OllamaClient::isLocal(settings.ollamaBaseURL));
        v.summaryPlan->card(QStringLiteral("summary.found"))->retitle(toQString(title), toQString(detail));
        if (!settings.enabled)
            v.summaryPlan->select(QStringLiteral("summary.off"));
        else
            v.summaryPlan->select(settings.backend == "vesky" ? QStringLiteral("summary.vesky")
                                                              : QStringLiteral("summary.found"));
    } else if (summaryKeyOpen_) {
        v.summaryPlan->select(QStringLiteral("summary.key"));
    } else if (!settings.enabled) {
        v.summaryPlan->select(QStringLiteral("summary.off"));
    } else {
        v.summaryPlan->select(settings.enabled && settings.backend == "vesky" ? QStringLiteral("summary.vesky")
                                                                               : QStringLiteral("summary.later"));
    }
    // The field follows the flag and not the selected card. The message under it takes no room
    // while it is empty.
    v.summaryKey->setVisible(summaryKeyOpen_);
    v.summaryKeyStatus->setVisible(summaryKeyOpen_ && !v.summaryKeyStatus->text().isEmpty());

    // The Ollama option: a server that answers with a model can be chosen
    // here (unless it already writes the summaries); one that doesn't answer
    // is offered for installing.
    const bool local = OllamaClient::isLocal(settings.ollamaBaseURL);
    v.ollamaOption->setText(toQString(SetupTexts::ollamaOption(summaryServed_, settings.ollamaModel, local)));
    // An answer alone isn't enough: the server must also have a model that useOllama() could take.
    const bool served = summaryServed_ && SetupTexts::ollamaModelToUse(*summaryServed_, settings.ollamaModel);
    // Ollama counts as chosen only if it is also the back-end found. One that is configured but
    // doesn't work still gets the button.
    const bool chosen = settings.enabled && settings.backend == "ollama" && found == "ollama";
    v.ollamaUse->setVisible(served && !chosen);
    // A server that answered without a usable model gets neither control: there is nothing to
    // choose and nothing to install. A remote server that is silent gets no install link either.
    v.ollamaInstall->setVisible(!summaryServed_ && local);
}

}  // namespace scribwell
