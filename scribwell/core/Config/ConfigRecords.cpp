// The settings records of each concern, read from one configuration object.
#include <algorithm>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Config/ConfigWarning.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

using Key = Config::Key;
using ValueDefault = SettingsSchema::ValueDefault;

// A schema default of another kind is treated like a missing one and gives false; `numberDefault`
// gives 0 and `stringDefault` an empty string in the same way.
bool flagDefault(Key key) {
    auto d = SettingsSchema::valueDefault(Config::rawValue(key));
    return d && d->kind == ValueDefault::Case::flag ? d->flag : false;
}

double numberDefault(Key key) {
    auto d = SettingsSchema::valueDefault(Config::rawValue(key));
    return d && d->kind == ValueDefault::Case::number ? d->number : 0;
}

std::string stringDefault(Key key) {
    auto d = SettingsSchema::valueDefault(Config::rawValue(key));
    return d && d->kind == ValueDefault::Case::string ? d->string : std::string();
}

// Where the local model server answers when the configuration names no
// address: where the home says, else where the environment says, else the
// machine's own.
std::string localModelServer() {
    // One copy of the home serves both lookups, so the address and the environment belong to the
    // same home.
    const Home home = Home::current();
    if (home.localModelServer) return *home.localModelServer;
    // A variable that is set but empty is passed over, so the schema default still applies.
    if (auto named = home.environmentValue("SCRIBWELL_OLLAMA_URL"); named && !named->empty()) return *named;
    return stringDefault(Key::summaryOllamaBaseURL);
}

// A choice compared with a fixed list: the configured name when the list
// holds it exactly, else the default with a warning.
std::string checkedChoice(Key key, const std::vector<std::string>& allowed, const char* what) {
    // The value arrives untrimmed and is compared as it stands, so "Whisper" or " whisper" is
    // unknown: it is named in the warning and the schema default is used.
    std::string v = Config::textOrDefault(key, Config::load());
    if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) return v;
    std::string d = stringDefault(key);
    config_text::warn(std::string("warning: unknown ") + what + " \"" + v + "\" \u2014 using " + d);
    return d;
}

// A delivery key: a configured file replaces the keys-folder file.
std::optional<std::string> deliveryKey(Key pathKey, const char* keysFile, const Config::Object& in) {
    // A configured path is final: when its file gives no key, the result is empty and the keys
    // folder is not tried, the same rule `lookUp` keeps for the API keys.
    if (auto configured = Config::text(pathKey, in)) return Config::secret(Config::expandedPath(*configured, false));
    return Config::secret(Config::keysDir() / keysFile);
}

}  // namespace

const std::vector<std::string>& Config::cloudEngines() {
    // These are the exact spellings accepted in the configuration. The list is built at the first
    // call and lives until the process ends, so callers may keep the reference.
    static const std::vector<std::string> v{"assemblyai", "openai", "elevenlabs"};
    return v;
}

const std::vector<std::string>& Config::localEngines() {
    static const std::vector<std::string> v{"parakeet", "whisper", "gigaam"};
    return v;
}

const std::string& Config::defaultLocalEngine() {
    static const std::string engine = "whisper";
    return engine;
}

const std::vector<std::string>& Config::standardCallApps() {
    // Program names, PulseAudio application names and Flatpak ids of call
    // applications and of the browsers that host web calls; the
    // microphone-activity monitor starts from this list too.
    static const std::vector<std::string> apps = {
        // Conferencing clients
        "zoom", "ZOOM VoiceEngine", "us.zoom.Zoom", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux",
        "skypeforlinux", "com.skype.Client", "webex", "CiscoCollabHost", "slack", "com.slack.Slack", "yandex-telemost",
        // Messengers
        "telegram-desktop", "Telegram", "org.telegram.desktop", "whatsapp-for-linux", "signal-desktop",
        "org.signal.Signal", "viber", "com.viber.Viber", "discord", "com.discordapp.Discord",
        // Browsers: calls run in tabs
        "chrome", "Google Chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium", "firefox", "firefox-esr",
        "org.mozilla.firefox", "brave", "com.brave.Browser", "msedge", "Microsoft Edge", "com.microsoft.Edge", "opera",
        "com.opera.Opera", "vivaldi-bin", "Vivaldi", "com.vivaldi.Vivaldi", "yandex_browser", "Yandex Browser", "zen",
        "app.zen_browser.zen",
    };
    return apps;
}

// `model` has no default and stays empty, which means that none was chosen.
Config::SpeakerNamesSettings::SpeakerNamesSettings()
    : enabled(flagDefault(Key::speakerNamesEnabled)), backend(stringDefault(Key::speakerNamesBackend)) {}

// The two limits kept in minutes by the schema are held in seconds here, so a default of 5 would
// become 300. `ignoreApps` starts empty.
Config::AutoRecordSettings::AutoRecordSettings()
    : enabled(flagDefault(Key::autoRecordEnabled)),
      askFirst(flagDefault(Key::autoRecordAskFirst)),
      micActivity(flagDefault(Key::autoRecordMicActivity)),
      calendar(flagDefault(Key::autoRecordCalendar)),
      startDelay(numberDefault(Key::autoRecordStartDelaySeconds)),
      stopDelay(numberDefault(Key::autoRecordStopDelaySeconds)),
      minDuration(numberDefault(Key::autoRecordMinDurationSeconds)),
      maxDuration(numberDefault(Key::autoRecordMaxDurationMinutes) * 60),
      silenceStop(numberDefault(Key::autoRecordSilenceStopMinutes) * 60),
      callApps(Config::standardCallApps()) {}

// Does not read the file, but `localModelServer` does consult the current home and its
// environment, so two records made under different homes can differ.
Config::SummarySettings::SummarySettings()
    : enabled(flagDefault(Key::summaryEnabled)),
      backend(stringDefault(Key::summaryBackend)),
      openAIModel(stringDefault(Key::summaryOpenAIModel)),
      openAIBaseURL(stringDefault(Key::summaryOpenAIBaseURL)),
      openAICompatible(false),
      model(stringDefault(Key::summaryModel)),
      ollamaModel(stringDefault(Key::summaryOllamaModel)),
      ollamaBaseURL(localModelServer()),
      summaryTemplate(stringDefault(Key::summaryTemplate)),
      ollamaConfigured(false) {}

Config::SpeakerNamesSettings Config::speakerNames() {
    // A single reading serves all the fields, so they can't come from two states of the file.
    Object in = load();
    SpeakerNamesSettings s;
    s.enabled = flag(Key::speakerNamesEnabled, in);
    s.backend = textOrDefault(Key::speakerNamesBackend, in);
    s.model = text(Key::speakerNamesModel, in);
    return s;
}

Config::AutoRecordSettings Config::autoRecord() {
    Object in = load();
    // Starts from the defaults, which matters for `callApps`: the standard list stays in place
    // unless a usable list replaces it below.
    AutoRecordSettings s;
    // While the file can't be read and never was, nothing records by itself.
    s.enabled = flag(Key::autoRecordEnabled, in) && !settingsUnknown();
    s.askFirst = flag(Key::autoRecordAskFirst, in);
    s.micActivity = flag(Key::autoRecordMicActivity, in);
    s.calendar = flag(Key::autoRecordCalendar, in);
    s.startDelay = number(Key::autoRecordStartDelaySeconds, in);
    s.stopDelay = number(Key::autoRecordStopDelaySeconds, in);
    s.minDuration = number(Key::autoRecordMinDurationSeconds, in);
    // Minutes in the file, seconds in the record: 90 becomes 5400. No range is checked here, so
    // zero and negative numbers pass through.
    s.maxDuration = number(Key::autoRecordMaxDurationMinutes, in) * 60;
    s.silenceStop = number(Key::autoRecordSilenceStopMinutes, in) * 60;
    // A usable list replaces the standard applications and does not add to them. A value that
    // `listValue` refuses changes nothing.
    if (auto v = value(Key::autoRecordApps, in))
        if (auto list = listValue(*v)) s.callApps = *list;
    // Has to follow the step above, or a configured list would fill `callApps` again: empty means
    // that any application counts. `ignoreApps` is not affected.
    if (flag(Key::autoRecordAnyApp, in)) s.callApps.clear();
    if (auto v = value(Key::autoRecordIgnoreApps, in))
        if (auto list = listValue(*v)) s.ignoreApps = *list;
    return s;
}

// Returned as configured, without the check against a list that the cloud and local engines get;
// the caller has to expect an unknown name.
std::string Config::transcriptionEngine() { return textOrDefault(Key::transcriptionEngine, load()); }

std::string Config::transcriptionCloudProvider() {
    return checkedChoice(Key::transcriptionCloud, cloudEngines(), "cloud engine");
}

std::string Config::transcriptionLocalEngine() {
    return checkedChoice(Key::transcriptionLocalEngine, localEngines(), "local engine");
}

std::string Config::openAITranscriptionModel() { return textOrDefault(Key::transcriptionOpenAIModel, load()); }
std::string Config::transcriptionModel() { return textOrDefault(Key::transcriptionModel, load()); }
std::string Config::systemAudioScope() { return textOrDefault(Key::systemAudio, load()); }
std::string Config::appearance() { return textOrDefault(Key::appearance, load()); }
// Takes the caller's reading where its neighbours load their own, so a caller can read several
// settings from one state of the file.
bool Config::liveTranscriptionEnabled(const Object& in) { return flag(Key::liveTranscriptionEnabled, in); }
bool Config::micVoiceProcessing(const Object& in) { return flag(Key::micVoiceProcessing, in); }

Config::PhoneInbox Config::phoneInbox() {
    Object in = load();
    PhoneInbox inbox;
    inbox.enabled = flag(Key::phoneInboxEnabled, in);
    // The default is the folder a file-sync app keeps in the home folder.
    inbox.folder = expandedPath(text(Key::phoneInboxPath, in).value_or("~/Sync/Vesk"), true);
    return inbox;
}

Config::DeliverySettings Config::delivery() {
    Object in = load();
    DeliverySettings d;
    d.webhookURL = text(Key::deliveryWebhookURL, in);
    d.telegramChat = text(Key::deliveryTelegramChatId, in);
    // The record holds the contents of the key file, not its path, so comparing two records also
    // notices a key replaced in the same file.
    d.telegramKey = deliveryKey(Key::deliveryTelegramKeyPath, "telegram", in);
    d.notionPage = text(Key::deliveryNotionPage, in);
    d.notionKey = deliveryKey(Key::deliveryNotionKeyPath, "notion", in);
    d.includeTranscript = flag(Key::deliveryIncludeTranscript, in);
    return d;
}

std::string Config::dictationKeyText() { return textOrDefault(Key::dictationKey, load()); }

Config::DictationEngine Config::dictationEngine() {
    // Only the exact text "gigaam" selects that engine; anything else means parakeet, without a
    // warning.
    return textOrDefault(Key::dictationEngine, load()) == "gigaam" ? DictationEngine::gigaam
                                                                     : DictationEngine::parakeet;
}

Config::DictationCleanup Config::dictationCleanup() {
    std::string v = textOrDefault(Key::dictationCleanup, load());
    if (v == "claude-cli") return DictationCleanup::claudeCLI;
    if (v == "anthropic-api") return DictationCleanup::anthropicAPI;
    if (v == "openai-api") return DictationCleanup::openAIAPI;
    if (v == "ollama") return DictationCleanup::ollama;
    // Covers "off" as well as any unknown name, so a misspelt backend leaves the cleanup off.
    return DictationCleanup::off;
}

Config::DictationMeetingMic Config::dictationMeetingMic() {
    // Only the exact text "include" lets the microphone in; a misspelt value falls on the side of
    // excluding it.
    return textOrDefault(Key::dictationMeetingMic, load()) == "include" ? DictationMeetingMic::include
                                                                         : DictationMeetingMic::exclude;
}

// Works on the reading it is given and never loads one itself; `openAIKeyFile` and `anthropicKey`
// call it with the reading they already hold.
Config::SummarySettings Config::summary(const Object& in) {
    SummarySettings s;
    s.enabled = flag(Key::summaryEnabled, in);
    s.backend = textOrDefault(Key::summaryBackend, in);
    s.language = text(Key::summaryLanguage, in);
    s.model = textOrDefault(Key::summaryModel, in);
    // Unlike `model`, this stays empty when the file names no model, so a caller can tell a choice
    // from the default.
    s.configuredModel = text(Key::summaryModel, in);
    s.ollamaModel = textOrDefault(Key::summaryOllamaModel, in);
    s.openAIModel = textOrDefault(Key::summaryOpenAIModel, in);
    s.openAIBaseURL = trimmedText(textOrDefault(Key::summaryOpenAIBaseURL, in));
    // Three states: true, false, or nothing when the setting is missing or is no usable flag. Only
    // in the last case does the address decide.
    std::optional<bool> compatible;
    if (auto v = value(Key::summaryOpenAICompatible, in)) compatible = flagValue(*v);
    if (compatible) {
        s.openAICompatible = *compatible;
        // With the setting on, a missing address becomes empty text rather than the schema
        // default, so the default is not mistaken for the user's own server. With it off, the
        // schema address is used even if the file names another.
        if (*compatible)
            s.openAIBaseURL = trimmedText(text(Key::summaryOpenAIBaseURL, in).value_or(""));
        else
            s.openAIBaseURL = stringDefault(Key::summaryOpenAIBaseURL);
    } else {
        // With no usable flag, the address decides: one that `isOpenAIItself` does not recognise
        // makes the server a compatible one. `openAIBaseURL` must already be trimmed and set at
        // this point.
        s.openAICompatible = !Credentials::isOpenAIItself(s.openAIBaseURL);
    }
    // The address in the file comes first, then the home, the environment and the schema default,
    // in the order `localModelServer` tries them.
    s.ollamaBaseURL = trimmedText(text(Key::summaryOllamaBaseURL, in).value_or(localModelServer()));
    s.summaryTemplate = textOrDefault(Key::summaryTemplate, in);
    // `anthropicKey` takes this as its final key file; left empty, the lookup goes on to the keys
    // folder.
    if (auto p = text(Key::summaryAPIKeyPath, in)) s.apiKeyPath = expandedPath(*p, false);
    // Only the file counts: an address that comes from the home or the environment leaves this
    // false, and so does blank text.
    s.ollamaConfigured = text(Key::summaryOllamaModel, in).has_value() || text(Key::summaryOllamaBaseURL, in).has_value();
    return s;
}

}  // namespace scribwell
