#include "scribwell/windows/Settings/SetupTexts.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/ProgramLog.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Parakeet/ParakeetEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

std::optional<std::string> SetupTexts::noIconsNote(bool trayIcon, bool taskbarIcon, bool trayShown) {
    if (trayIcon && !trayShown) {
        const std::string noTray = localised(
            "This desktop shows no tray icons, so the tray icon has nowhere to show. Turn on the desktop's "
            "AppIndicator/StatusNotifierItem support (on GNOME, the AppIndicator extension) or start a panel with a "
            "system tray, and it appears.",
            "Этот рабочий стол не показывает значки в системном лотке, поэтому значку Vesky негде появиться. Включите "
            "поддержку AppIndicator/StatusNotifierItem (в GNOME — расширение AppIndicator) или запустите панель с "
            "системным лотком — и он появится.");
        if (taskbarIcon) return noTray;
        return noTray + localised(" Until then, with the taskbar icon off too, once its window is closed nothing of "
                                  "Vesk stays on screen: open Vesk again from the application menu or a terminal to "
                                  "bring it back.",
                                  " А пока, раз значок на панели задач тоже выключен, после закрытия окна от Vesky на "
                                  "экране ничего не останется: чтобы вернуть окно, откройте Vesky ещё раз — из меню "
                                  "приложений или из терминала.");
    }
    if (trayIcon || taskbarIcon) return std::nullopt;
    return localised(
        "Vesk keeps recording with no icon anywhere. To bring the window back, open Vesk again — from the "
        "application menu or a terminal.",
        "Vesky продолжит записывать, но её нигде не будет видно. Чтобы вернуть окно, откройте Vesky ещё раз — из "
        "меню приложений или из терминала.");
}

std::string SetupTexts::describe(const std::optional<Tooling::Found>& found) {
    if (!found) return localised("not here", "не установлен");
    if (found->version) return localised("answers · ", "отвечает · ") + *found->version;
    return localised("found but it doesn't run from here", "нашёлся, но отсюда не запускается");
}

std::string SetupTexts::day(std::chrono::system_clock::time_point when) {
    const QLocale locale(interface_language::current() == InterfaceLanguage::russian ? QLocale::Russian
                                                                                     : QLocale::English);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const QDate date = QDateTime::fromSecsSinceEpoch(seconds).date();
    return locale.toString(date, QStringLiteral("d MMM")).toStdString();
}

std::optional<std::string> SetupTexts::noteForLanguage(const std::optional<std::string>& language) {
    if (!language)
        return localised("The model works it out from the audio. Naming a language keeps a short or noisy meeting "
                         "from being taken for another one.",
                         "Модель определяет язык по звуку. Если назвать язык, короткую или шумную встречу не "
                         "примут за другой.");
    if (*language == "en") return std::nullopt;
    return localised("English meetings are recognised too — nothing to switch.",
                     "Встречи на английском тоже распознаются — переключать ничего не нужно.");
}

std::string SetupTexts::veskyDetail() {
    return localised("No key and nothing to install. The meeting's text goes through the Vesky server, which keeps "
                     "none of it, to OpenAI.",
                     "Без ключа и установки. Текст встречи уходит через сервер Vesky, который его не хранит, в "
                     "OpenAI.");
}

std::string SetupTexts::downloaded(const ModelStorage::Model& model) {
    return localised("downloaded · ", "скачана · ") + ModelStorage::describe(model.bytes);
}

TranscriptionChoice SetupTexts::storedTranscription(const Config::Object& reading) {
    const std::string engine = Config::text(Config::Key::transcriptionEngine, reading).value_or("");
    const bool enabled = Config::flag(Config::Key::transcriptionEnabled, reading);
    const std::string localConfigured = Config::textOrDefault(Config::Key::transcriptionLocalEngine, reading);
    const bool isCloud = contains(Config::cloudEngines(), engine);
    const bool isLocal = contains(Config::localEngines(), engine);
    TranscriptionChoice choice;
    choice.cloud = enabled && !isLocal;
    choice.local = enabled && !isCloud;
    if (isCloud) {
        choice.provider = engine;
    } else {
        const std::string cloud = Config::textOrDefault(Config::Key::transcriptionCloud, reading);
        choice.provider = contains(Config::cloudEngines(), cloud) ? cloud : "assemblyai";
    }
    choice.localEngine = isLocal                                               ? engine
                         : contains(Config::localEngines(), localConfigured) ? localConfigured
                                                                             : Config::defaultLocalEngine();
    return choice;
}

bool SetupTexts::cloudInForce(const TranscriptionChoice& stored, bool providerHasKey) {
    return stored.cloud && (providerHasKey || !stored.local);
}

std::string SetupTexts::transcriptionMode(const std::optional<std::string>& pending, const TranscriptionChoice& stored,
                                          bool providerHasKey) {
    if (pending || cloudInForce(stored, providerHasKey)) return "cloud";
    return "local";
}

std::string SetupTexts::providerName(const std::string& provider) {
    if (provider == "openai") return "OpenAI";
    if (provider == "elevenlabs") return "ElevenLabs";
    return "AssemblyAI";
}

std::string SetupTexts::engineName(const std::string& engine) {
    if (engine == "whisper") return "Whisper large-v3-turbo";
    if (engine == "gigaam") return "GigaAM v3";
    return "Parakeet v3";
}

int SetupTexts::engineMegabytes(const std::string& engine) {
    if (engine == "whisper") return 550;
    if (engine == "gigaam") return 260;
    return 460;
}

std::string SetupTexts::downloadStatus(const std::string& engine, int64_t received, std::optional<int64_t> total) {
    const std::string size = std::to_string(engineMegabytes(engine));
    if (total && *total >= 1) {
        double fraction = std::clamp(static_cast<double>(received) / static_cast<double>(*total), 0.0, 1.0);
        const std::string percent = std::to_string(static_cast<int>(fraction * 100));
        return localised("downloading · " + percent + "% of about " + size + " MB",
                         "скачивание · " + percent + "% из примерно " + size + " МБ");
    }
    return localised("downloading · about " + size + " MB", "скачивание · около " + size + " МБ");
}

bool SetupTexts::logDownloadFailure(const std::exception_ptr& error) {
    std::string reason = "unknown error";
    bool connection = false;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const platform::NetError& e) {
        reason = e.what();
        connection = true;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    // Offline this comes at every try: the log keeps it, the views say it.
    ProgramLog::note("model download failed: " + reason);
    return connection;
}

std::string SetupTexts::whyWhisper() {
    return localised("Whisper is the one to use here: it runs on this computer, and its model downloads by itself.",
                     "Здесь стоит взять Whisper: он работает на этом компьютере, а его модель скачивается сама.");
}

std::string SetupTexts::parakeetMissing() {
    return UnpublishedModel::sentence(ParakeetEngine::configuredVersion() == brookvoice::AsrModelVersion::v2
                                          ? UnpublishedModel::Which::parakeetV2
                                          : UnpublishedModel::Which::parakeetV3);
}

int SetupTexts::megabytes(const fs::path& folder) {
    std::error_code ec;
    int64_t total = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) total += static_cast<int64_t>(size);
        }
    }
    return static_cast<int>(total / 1048576);
}

SetupTexts::EngineCard SetupTexts::engineCard(const LocalModelStatus& status) {
    using K = LocalModelStatus::Kind;
    const bool ready = status.kind == K::ready;
    // A model a download can bring keeps its button: Parakeet's only from a
    // mirror, and GigaAM's only once its runner library loads.
    const bool button = status.kind == K::missing || status.kind == K::offline || status.kind == K::failed ||
                        status.kind == K::refused || (status.kind == K::unpublished && status.fromMirror);
    return {status.brief(), ready, button};
}

std::string SetupTexts::downloadFailure(const LocalModelStatus& status) {
    using K = LocalModelStatus::Kind;
    const std::string supplied = status.engine == "whisper" ? " " + SuppliedModel::whereWhisperGoes() : "";
    if (status.kind == K::offline)
        return localised("No connection, so " + status.name() +
                             " couldn't download. Press Download\u2026 again once the computer is online.",
                         "Нет соединения, поэтому " + status.name() +
                             " не скачалась. Нажмите «Скачать\u2026» ещё раз, когда компьютер будет в сети.") +
               supplied;
    if (status.kind == K::failed && !SuppliedModel::refusal(status.detail)) {
        std::string detail = status.detail;
        while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) detail.pop_back();
        return localised("Couldn't download " + status.name() + ": " + detail + ". Press Download\u2026 to try again.",
                         "Не удалось скачать " + status.name() + ": " + detail +
                             ". Нажмите «Скачать\u2026», чтобы попробовать ещё раз.") +
               supplied;
    }
    return status.sentence();
}

bool SetupTexts::needsAction(const LocalModelStatus& status) {
    using K = LocalModelStatus::Kind;
    return status.kind == K::offline || status.kind == K::failed || status.kind == K::refused ||
           status.kind == K::unpublished || status.kind == K::noRunner || status.kind == K::movedBack;
}

std::pair<std::string, std::string> SetupTexts::foundWords(const std::string& backend, bool ollamaIsLocal) {
    if (backend == "claude-cli")
        return {localised("Found Claude Code", "Нашли Claude Code"),
                localised("It will write summaries on your subscription. The meeting's text goes to Anthropic. Nothing "
                          "else to set up.",
                          "Саммари будут писаться по вашей подписке. Текст встречи уходит в Anthropic. Больше ничего "
                          "настраивать не нужно.")};
    if (backend == "codex-cli")
        return {localised("Found Codex", "Нашли Codex"),
                localised("It will write summaries on your subscription. The meeting's text goes to OpenAI. Nothing "
                          "else to set up.",
                          "Саммари будут писаться по вашей подписке. Текст встречи уходит в OpenAI. Больше ничего "
                          "настраивать не нужно.")};
    if (backend == "anthropic-api")
        return {localised("Your Anthropic key works", "Ключ Anthropic работает"),
                localised("Anthropic bills you, usually cents a meeting. The meeting's text goes to them.",
                          "Anthropic выставит счёт, обычно центы за встречу. Текст встречи уходит к ним.")};
    if (backend == "vesky") return {localised("Summaries from Vesky", "Саммари от Vesky"), veskyDetail()};
    if (backend == "openai-api")
        return {localised("Your OpenAI key works", "Ключ OpenAI работает"),
                localised("OpenAI bills you, usually cents a meeting. The meeting's text goes to them.",
                          "OpenAI выставит счёт, обычно центы за встречу. Текст встречи уходит к ним.")};
    return {localised("Found Ollama", "Нашли Ollama"),
            ollamaIsLocal ? std::string(localised("A model on this computer writes summaries, and the text goes nowhere.",
                                                  "Саммари пишет модель на этом компьютере, текст никуда не уходит."))
                          : std::string(localised("The meeting's text goes to the server named in Settings.",
                                                  "Текст встречи уходит на сервер, указанный в настройках."))};
}

std::pair<std::string, bool> SetupTexts::ollamaStatus(const std::optional<std::vector<OllamaClient::Model>>& models,
                                                      const std::string& configuredModel, bool local, bool installed) {
    if (!models)
        return {installed ? std::string(localised("installed, not running", "установлена, но не запущена"))
                          : std::string(localised("not here", "не установлена")),
                false};
    if (models->empty()) return {localised("running, no models", "работает, моделей нет"), false};
    std::string names;
    for (size_t i = 0; i < models->size() && i < 2; ++i) names += (i ? ", " : "") + (*models)[i].name;
    const OllamaClient::Model* chosen = nullptr;
    for (const auto& m : *models)
        if (m.name == configuredModel) {
            chosen = &m;
            break;
        }
    if (!chosen) return {localised("selected model missing · ", "нет выбранной модели · ") + names, false};
    const bool remote = !local || chosen->remoteModel || chosen->remoteHost;
    return {localised("running · ", "работает · ") + names + (remote ? localised(" · remote", " · удалённо") : ""),
            true};
}

std::optional<std::string> SetupTexts::ollamaModelToUse(const std::vector<OllamaClient::Model>& models,
                                                        const std::string& configuredModel) {
    if (models.empty()) return std::nullopt;
    for (const auto& m : models)
        if (m.name == configuredModel) return m.name;
    return models.front().name;
}

std::string SetupTexts::ollamaOption(const std::optional<std::vector<OllamaClient::Model>>& models,
                                     const std::string& configuredModel, bool local) {
    if (!models)
        return localised("A model on this computer, so the text goes nowhere. Plainer results.",
                         "Модель на этом компьютере, текст никуда не уходит. Результат попроще.");
    const auto model = ollamaModelToUse(*models, configuredModel);
    if (!model)
        return localised("It answers, but has no model yet. Fetch one (ollama pull " + configuredModel +
                             "), then come back to this step.",
                         "Отвечает, но моделей в нём пока нет. Скачайте модель (ollama pull " + configuredModel +
                             ") и вернитесь к этому шагу.");
    if (local)
        return localised("It answers on this computer, with " + *model + ". The text goes nowhere.",
                         "Отвечает на этом компьютере, модель " + *model + ". Текст никуда не уходит.");
    return localised("It answers at the address in Settings, with " + *model + ". The meeting's text goes there.",
                     "Отвечает по адресу из настроек, модель " + *model + ". Текст встречи уходит туда.");
}

const char* SetupTexts::anthropicKeyPrefix() { return "sk-ant-"; }
const char* SetupTexts::sharedKeyPrefix() { return "sk-"; }

std::optional<std::string> SetupTexts::backendOfKey(const std::string& key) {
    if (key.rfind(anthropicKeyPrefix(), 0) == 0) return "anthropic-api";
    if (key.rfind(sharedKeyPrefix(), 0) == 0) return "openai-api";
    return std::nullopt;
}

std::string SetupTexts::notAKeySentence() {
    return localised(std::string("That doesn't look like an Anthropic or OpenAI key. Both begin with ") +
                         sharedKeyPrefix() + ". Other services are in Settings.",
                     std::string("Это не похоже на ключ Anthropic или OpenAI: они начинаются с ") + sharedKeyPrefix() +
                         ". Другие сервисы подключаются в настройках.");
}

std::string SetupTexts::homeRelative(const fs::path& folder, const fs::path& home) {
    fs::path f = folder.lexically_normal();
    if (!f.has_filename() && f != f.root_path()) f = f.parent_path();
    Home owner;
    owner.url = home;
    return owner.abbreviating(f.string());
}

bool SetupTexts::heardSomething(const std::vector<float>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) >= 0.01f; });
}

std::string SetupTexts::systemAudioTick(bool heard) {
    if (heard) return localised("✓ System audio: the tone was heard", "✓ Звук системы: сигнал услышан");
    return localised("· System audio not checked: only your voice will be recorded",
                     "· Звук системы не проверен: запишется только ваш голос");
}

std::string SetupTexts::summariesTick(std::optional<bool> setUp) {
    if (!setUp) return localised("· Summaries are off", "· Саммари выключены");
    if (*setUp) return localised("✓ Summaries are set up", "✓ Саммари настроено");
    return localised("· Summaries aren't set up yet", "· Саммари пока не настроено");
}

}  // namespace scribwell
