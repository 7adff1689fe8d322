/*
 * Holds the table of the program's settings and answers questions about it. buildSections writes
 * the table in the current interface language: per setting a key path, label, help text, kind,
 * default and two flags. The lists of entries and the value defaults are derived from it, as are
 * the known keys apart from a few added by hand. Input goes through resolve, which answers
 * invalid, clear or set, and same compares a new value with a stored one. strayKeys works the
 * other way, from a stored object to the keys the table doesn't know.
 */
#include "scribwell/core/Config/SettingsSchema.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_set>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {
namespace {

using Json = nlohmann::json;
using Kind = SettingsSchema::Kind;
using Entry = SettingsSchema::Entry;

// The standard dictation key: the right Command (Super) key.
constexpr const char* standardDictationKey = "right_command";

// The default of summary.openai_base_url. resolve compares a typed address with it character by
// character after trimming, so the same address with a slash added at its end counts as a value of
// its own and is set, not cleared.
const char* const openAIBaseURLDefault = "https://api.openai.com/v1";
// The default of summary.ollama_base_url. It may be plain http because it is a loopback address:
// the setting's help text says that http is accepted on this computer only, so a default on
// another host would need https.
const char* const ollamaBaseURLDefault = "http://127.0.0.1:11434";

// The two marks an entry can carry besides its texts and default. setup keeps the entry out of
// advancedSections; restart goes into the entry for settings that apply at the next start, the
// case restartNote words.
struct Flags {
    bool restart = false;
    bool setup = false;
};
// The four combinations are filled by position, restart first and setup second, so swapping the
// members of Flags would silently turn every setup entry of the table into a restart entry and the
// other way round.
constexpr Flags none{};
constexpr Flags setup{false, true};
constexpr Flags restart{true, false};
constexpr Flags restartSetup{true, true};

// An entry whose default is the value that applies when the key is absent.
Entry valued(const std::string& key, Kind kind, Json def, Flags f, const std::string& label,
             const std::string& help) {
    // Entry is filled by position, label before help, and both are strings, so a swap would
    // compile. The literal true marks the default as a real value: valueDefaults takes only
    // entries marked this way.
    return Entry{Config::keyPath(key), label, help, std::move(kind), std::move(def), true, f.restart, f.setup};
}

// An entry whose default is only described in words.
Entry described(const std::string& key, Kind kind, const std::string& description, Flags f, const std::string& label,
                const std::string& help) {
    // The description is stored in the same field as a real default, as a JSON string, and the
    // literal false keeps valueDefaults from handing those words out as a value. resolve still
    // compares typed text with it: "~/Recordings" typed into recordings_dir equals the description
    // and gives clear.
    return Entry{Config::keyPath(key), label, help, std::move(kind), Json(description), false, f.restart, f.setup};
}

// A function and not a constant, because the unit is put into words at the moment of the call and
// has to follow the interface language. describeDefault appends it to the number, so a default of
// 15 reads "15 seconds" in English.
Kind seconds() { return Kind::number(localised("seconds", "с")); }
Kind minutes() { return Kind::number(localised("minutes", "мин")); }

// The choices of summary.backend, and with "summary" put in front also those of
// speaker_names.backend, so a name added here appears in both. These strings are the values
// themselves, not labels: resolve accepts a choice only if it equals one of them exactly.
const std::vector<std::string>& backends() {
    // Can be kept for the life of the process, unlike the sections, since nothing in it depends on
    // the interface language.
    static const std::vector<std::string> v{"auto", "claude-cli", "anthropic-api", "codex-cli",
                                            "openai-api", "ollama", "vesky", "none"};
    return v;
}

// The six entries of the on-device models, shared by the Transcription section.
std::vector<Entry> localModelEntries(bool supported) {
    (void)supported;  // every build of this program has the on-device models
    // Most of these are real defaults; only the language is described, as its default is detection
    // and there is no value to name. The default of transcription.local_engine is asked of Config
    // each time the list is built, and it has to be one of the three options listed, or picking
    // the default would be refused by resolve.
    return {
        valued("live_transcription.enabled", Kind::toggle(), false, setup,
               localised("Show a live transcript", "Показывать расшифровку вживую"),
               localised("Uses an additional local NVIDIA model while a meeting is being recorded.",
                 "Пока встреча записывается, работает ещё одна локальная модель NVIDIA.")),
        valued("transcription.engine",
               Kind::choice({"auto", "assemblyai", "openai", "elevenlabs", "parakeet", "whisper", "gigaam"}), "auto",
               setup, localised("Engine", "Движок"),
               localised("auto: the cloud engine when there's a key and the network answers, the local engine otherwise.",
                 "auto: облачный движок, когда есть ключ и сеть отвечает, иначе локальный движок.")),
        valued("transcription.cloud", Kind::choice({"assemblyai", "openai", "elevenlabs"}), "assemblyai", setup,
               localised("Cloud engine", "Облачный движок"),
               localised("Which service auto uploads to when a key is available.",
                 "Куда auto отправляет запись, когда есть ключ.")),
        valued("transcription.local_engine", Kind::choice({"parakeet", "whisper", "gigaam"}),
               Config::defaultLocalEngine(), setup,
               localised("Local engine", "Локальный движок"),
               localised("Which private model auto uses when the cloud is unavailable.",
                 "Какую локальную модель auto берёт, когда облако недоступно.")),
        described("transcription.language", Kind::text(),
                  localised("detected from any language", "определяется автоматически"), none,
                  localised("Meeting language", "Язык встреч"),
                  localised("Two-letter code for what meetings are mostly in. English is expected alongside it; both engines "
                    "still decide which they heard.",
                    "Двухбуквенный код языка, на котором обычно идут встречи. Английский ожидается вместе с ним; "
                    "оба движка всё равно сами определяют, что услышали.")),
        valued("transcription.model", Kind::choice({"v3", "v2"}), "v3", none,
               localised("Parakeet model", "Модель Parakeet"),
               localised("v3 covers 25 European languages; v2 is English-only.",
                 "v3 знает 25 европейских языков; v2 — только английский.")),
    };
}

// Builds the whole table anew, because its labels and help texts are put into the current language
// as they are written. The order of the push_back calls is the order in which sections, everyEntry
// and knownKeys list things. A key should appear once only: everyEntry doesn't filter repeats
// within the sections, and in valueDefaults a later entry would replace an earlier one with the
// same key.
std::vector<SettingsSchema::Section> buildSections() {
    // A new entry uses valued when its default is a value the program can work with, and described
    // when the default can only be put into words, such as a detected language or a standard list.
    // The choice decides whether valueDefault finds the key.
    std::vector<SettingsSchema::Section> sections;

    // The help of auto_record.ask_first is glued together from separately localised pieces around
    // a number, so each piece has to fit its neighbours in both languages, spaces included. The
    // first is wrapped in std::string so that + joins strings. In English the middle reads "Not
    // pressed within 20 seconds, nothing is recorded". The two lists here are described, so
    // leaving them blank gives clear and not an empty list.
    sections.push_back({localised("Recording by itself", "Автозапись"), {
        valued("auto_record.enabled", Kind::toggle(), true, setup,
               localised("Record meetings automatically", "Записывать встречи автоматически"),
               localised("Start and stop on their own when a call begins and ends.",
                 "Запись начинается и заканчивается сама вместе со звонком.")),
        valued("auto_record.ask_first", Kind::toggle(), true, none,
               localised("Ask before recording", "Спрашивать перед записью"),
               std::string(localised("When a call starts, an offer to record shows in the top right corner. ",
                             "Когда начинается звонок, справа вверху появляется предложение записать. ")) +
                   localised("Not pressed within ", "Не нажали за ") + std::to_string(20) + localised(" seconds, ", " секунд — запись ") +
                   localised("nothing is recorded — start it by hand if you change your mind.",
                     "не начнётся, её можно включить вручную.")),
        valued("auto_record.mic_activity", Kind::toggle(), true, none,
               localised("Start when a call app takes the mic", "Начинать, когда приложение звонков берёт микрофон"),
               localised("Fires for Zoom, Teams, Meet in a browser tab, Telegram — no per-app setup.",
                 "Срабатывает для Zoom, Teams, Meet во вкладке браузера, Telegram — настраивать приложения не нужно.")),
        valued("auto_record.calendar", Kind::toggle(), false, restart,
               localised("Start from calendar events", "Начинать по событиям календаря"),
               localised("Events with other attendees or a conference link. Needs calendar access.",
                 "События с другими участниками или ссылкой на созвон. Нужен доступ к календарю.")),
        valued("auto_record.start_delay_seconds", seconds(), 3, none,
               localised("Wait before starting", "Ждать перед началом"),
               localised("How long a call app must hold the microphone before this counts as a meeting.",
                 "Сколько приложение звонков должно держать микрофон, чтобы это считалось встречей.")),
        valued("auto_record.stop_delay_seconds", seconds(), 15, none,
               localised("Wait before stopping", "Ждать перед остановкой"),
               localised("How long nobody may hold the mic, and the far end stay quiet, before it ends.",
                 "Сколько микрофон должен быть свободен, а собеседники молчать, прежде чем запись закончится.")),
        valued("auto_record.min_duration_seconds", seconds(), 45, none,
               localised("Discard meetings shorter than", "Удалять встречи короче"),
               localised("A mic that opened for a few seconds was never a meeting. The wait before stopping doesn't count. "
                 "Automatic recordings only.",
                 "Микрофон, открытый на несколько секунд, — это не встреча. Ожидание перед остановкой не считается. "
                 "Только для автоматических записей.")),
        valued("auto_record.silence_stop_minutes", minutes(), 10, none,
               localised("Stop after silence on both tracks", "Остановить после тишины на обеих дорожках"),
               localised("The backstop against an app that never releases the microphone.",
                 "Страховка от приложения, которое никогда не отпускает микрофон.")),
        valued("auto_record.max_duration_minutes", minutes(), 300, none,
               localised("Hard duration ceiling", "Предельная длительность"),
               localised("Applies to manual recordings too — whatever this is, it stopped being a meeting.",
                 "Действует и для ручных записей — что бы это ни было, это уже не встреча.")),
        valued("auto_record.any_app", Kind::toggle(), false, none,
               localised("Record any app that opens the mic", "Записывать любое приложение, открывшее микрофон"),
               localised("Start from microphone activity even for apps outside the call list. Dictation tools and excluded "
                 "apps still do not count.",
                 "Начинать запись по микрофону даже для приложений не из списка звонков. Программы диктовки и "
                 "исключённые приложения по-прежнему не считаются.")),
        described("auto_record.apps", Kind::list(),
                  localised("known call apps and browsers", "известные приложения и браузеры"), none,
                  localised("Call apps", "Приложения звонков"),
                  localised("App names or program names (for example, zoom). Browser helpers count too. Blank restores the "
                    "standard list. Applies when recording any app is off.",
                    "Названия приложений или имена программ (например, zoom). Вспомогательные процессы браузеров тоже "
                    "считаются. Пустое поле возвращает стандартный список. Действует, когда запись любого приложения "
                    "выключена.")),
        described("auto_record.ignore_apps", Kind::list(), localised("empty", "пусто"), none,
                  localised("Never count these", "Никогда не учитывать"),
                  localised("Program names or app names that never start a recording, whatever they do with the mic.",
                    "Имена программ или названия приложений, которые никогда не начинают запись, что бы они ни "
                    "делали с микрофоном.")),
    }});

    // The folder and the two echo_cancellation entries are described, so valueDefault has nothing
    // for them and their fallback isn't available from this table as a value. The description of
    // recordings_dir is the same in both languages, while those of the library and the model are
    // localised and change with the interface.
    sections.push_back({localised("Audio", "Звук"), {
        valued("system_audio", Kind::choice({"app", "all"}), "app", none,
               localised("Record system audio from", "Записывать звук компьютера"),
               localised("app: only the call app's output. all: everything the computer plays, music and notifications "
                 "included.",
                 "app: только звук приложения звонков. all: всё, что играет компьютер, включая музыку и "
                 "уведомления.")),
        valued("mic_voice_processing", Kind::toggle(), false, none,
               localised("Cancel echo on the mic", "Подавлять эхо в микрофоне"),
               localised("For meetings played through speakers, so the far end isn't recorded onto your track as well. Records "
                 "the mic through the sound server's echo canceller, added for the recording when none is set up; it "
                 "removes what plays through its echo-cancelling output. Pointless on headphones.",
                 "Для встреч через колонки, чтобы собеседники не попадали ещё и на вашу дорожку. Микрофон "
                 "записывается через эхоподавление звукового сервера, которое добавляется на время записи, если его "
                 "нет; оно убирает то, что играет через его выход с эхоподавлением. В наушниках не нужно.")),
        valued("offline_echo_cancellation", Kind::toggle(), true, none,
               localised("Remove echo before transcription", "Убирать эхо перед расшифровкой"),
               localised("After recording, cleans a copy of the microphone track using the other side's audio. Does not "
                 "change what you hear during the call or the saved original audio.",
                 "После записи очищает копию дорожки микрофона по звуку собеседников. Не меняет ни то, что вы "
                 "слышите во время звонка, ни сохранённый исходный звук.")),
        valued("keep_audio", Kind::toggle(), true, setup,
               localised("Keep the audio after transcribing", "Хранить звук после расшифровки"),
               localised("Saves one stereo M4A: your mic on the left, the other side on the right. A recording that never got "
                 "a transcript is kept either way.",
                 "Сохраняет один стереофайл M4A: ваш микрофон слева, собеседники справа. Запись без расшифровки "
                 "хранится в любом случае.")),
        described("recordings_dir", Kind::text(), "~/Recordings", setup,
                  localised("Recordings folder", "Папка записей"),
                  localised("Where sessions land.", "Куда попадают записи.")),
        described("echo_cancellation.library", Kind::text(), localised("the one that comes with Vesk", "встроенная"), none,
                  localised("Echo removal library", "Библиотека удаления эха"),
                  localised("The library that removes echo before transcription. Empty uses the one that comes with Vesk.",
                    "Библиотека, которая убирает эхо перед расшифровкой. Пусто — встроенная в Vesky.")),
        described("echo_cancellation.model", Kind::text(), localised("the one that comes with Vesk", "встроенная"), none,
                  localised("Echo removal model", "Модель удаления эха"),
                  localised("The model file that library loads. Empty uses the one that comes with Vesk.",
                    "Файл модели, который загружает эта библиотека. Пусто — встроенная в Vesky.")),
    }});

    // This section is put together in three steps, since the shared model entries belong between
    // its own: first transcription.enabled, then the 6 from localModelEntries, then the 10 of
    // rest, 17 in all. The order of the steps is the order shown.
    std::vector<Entry> transcription{
        valued("transcription.enabled", Kind::toggle(), true, setup,
               localised("Transcribe recordings", "Расшифровывать записи"),
               localised("Off means record only; the on_stop hook still fires.",
                 "Выключено — только запись; команда on_stop всё равно выполняется.")),
    };
    // The loop keeps the returned temporary list alive until it ends, so its entries can be moved
    // out instead of copied.
    for (auto& e : localModelEntries(true)) transcription.push_back(std::move(e));
    // A section is a grouping for display and doesn't fix the prefix of its keys:
    // whisper_model.sha256 and transcript_echo_filter sit here without starting with
    // "transcription.". Code that looks for a setting has to go by its key, not by its section.
    std::vector<Entry> rest{
        valued("transcript_echo_filter", Kind::toggle(), true, none,
               localised("Drop echoed speech", "Убирать эхо речи"),
               localised("Removes mic segments duplicating system audio — the far end coming back through the speakers.",
                 "Убирает куски микрофона, повторяющие звук компьютера, — собеседников, вернувшихся через колонки.")),
        valued("transcription.split_voices", Kind::toggle(), true, none,
               localised("Tell the other people apart", "Различать собеседников"),
               // The model that tells the voices apart does not download here:
               // the text says what it needs and where a copy goes.
               localised("With a local engine, splits the call's far end into separate voices — them A, them B — so each can "
                 "be named; nothing leaves this computer. ",
                 "С локальным движком делит собеседников на отдельные голоса — они A, они B, — чтобы каждому "
                 "можно было дать имя; ничего не покидает этот компьютер. ") +
                   UnpublishedModel::needs(UnpublishedModel::Which::voiceSeparation)),
        valued("transcript_silence_filter", Kind::toggle(), true, none,
               localised("Drop lines made up in silence", "Убирать строки, придуманные в тишине"),
               localised("Removes lines with no voice under them on their own track — the “Thank you.” and “Продолжение "
                 "следует…” a recognizer writes into quiet stretches — and Zoom's “Recording in progress”.",
                 "Убирает строки, под которыми на их дорожке нет голоса, — «Thank you.» и «Продолжение следует…», "
                 "которые распознаватель пишет в тишину, — и «Recording in progress» от Zoom.")),
        described("transcription.assemblyai.api_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/assemblyai",
                  none, localised("AssemblyAI key file", "Файл ключа AssemblyAI"),
                  localised("Where the cloud engine's key is read from. ASSEMBLYAI_API_KEY wins over it.",
                    "Откуда читается ключ облачного движка. ASSEMBLYAI_API_KEY важнее.")),
        described("transcription.assemblyai.speech_model", Kind::text(),
                  localised("the API's own default", "выбор самого API"), none,
                  localised("AssemblyAI speech model", "Модель речи AssemblyAI"),
                  localised("Empty sends nothing and lets the API pick its own default.",
                    "Пустое поле ничего не передаёт, и API выбирает модель сам.")),
        valued("transcription.openai.model", Kind::text(), "gpt-4o-transcribe-diarize", none,
               localised("OpenAI model", "Модель OpenAI"),
               localised("The default is the only OpenAI model that returns both timings and speakers.",
                 "Модель по умолчанию — единственная у OpenAI, что возвращает и время, и говорящих.")),
        described("transcription.openai.api_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/openai", none,
                  localised("OpenAI key file", "Файл ключа OpenAI"),
                  localised("Where the OpenAI transcription key is read from. OPENAI_API_KEY wins over it.",
                    "Откуда читается ключ OpenAI для расшифровки. OPENAI_API_KEY важнее.")),
        described("transcription.elevenlabs.api_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/elevenlabs",
                  none, localised("ElevenLabs key file", "Файл ключа ElevenLabs"),
                  localised("Where the ElevenLabs key is read from. ELEVENLABS_API_KEY wins over it.",
                    "Откуда читается ключ ElevenLabs. ELEVENLABS_API_KEY важнее.")),
        described("whisper_model.sha256", Kind::text(), localised("learned from the model hub", "берётся с хаба моделей"),
                  none, localised("Whisper model digest", "Контрольная сумма модели Whisper"),
                  localised("The SHA-256 (64 hex digits) a downloaded Whisper model must have; any other file is refused. "
                    "Empty takes the one the model hub publishes.",
                    "SHA-256 (64 шестнадцатеричные цифры), который должен быть у скачанной модели Whisper; другой "
                    "файл не примется. Пусто — берётся опубликованная на хабе моделей.")),
        described("gigaam_model.sha256", Kind::text(), localised("learned from the model hub", "берётся с хаба моделей"),
                  none, localised("GigaAM model digest", "Контрольная сумма модели GigaAM"),
                  localised("The SHA-256 (64 hex digits) a downloaded GigaAM model must have; any other file is refused. "
                    "Empty takes the one the model hub publishes.",
                    "SHA-256 (64 шестнадцатеричные цифры), который должен быть у скачанной модели GigaAM; другой "
                    "файл не примется. Пусто — берётся опубликованная на хабе моделей.")),
    };
    for (auto& e : rest) transcription.push_back(std::move(e));
    // The list is moved into the section, so transcription is empty or unspecified from here on
    // and nothing may be added to it after this line.
    sections.push_back({localised("Transcription", "Расшифровка"), std::move(transcription)});

    // The default of summary.template is the built-in text itself. Both emptying the field and
    // leaving the built-in text unchanged therefore make resolve answer clear. Each key path entry
    // holds the place of a key file, never the key.
    sections.push_back({localised("Summaries", "Саммари"), {
        valued("summary.enabled", Kind::toggle(), true, setup,
               localised("Write a summary", "Писать саммари"),
               localised("Topic, key points, decisions, action items, open questions.",
                 "Тема, главное, решения, задачи, открытые вопросы.")),
        valued("summary.backend", Kind::choice(backends()), "auto", none,
               localised("Which model to ask", "Какую модель спрашивать"),
               localised("auto walks the chain: claude CLI, Anthropic API, codex CLI, OpenAI API, ollama — subscriptions "
                 "before metered keys. vesky is our free server, only when chosen. none skips summarizing without "
                 "turning off the rest.",
                 "auto идёт по цепочке: claude CLI, Anthropic API, codex CLI, OpenAI API, ollama — сначала подписки, "
                 "потом платные ключи. vesky — наш бесплатный сервер, только если выбран. none пропускает саммари, "
                 "не выключая остального.")),
        valued("summary.model", Kind::text(), "claude-opus-5", none,
               localised("Anthropic model", "Модель Anthropic"),
               localised("Used on the API path, and by the claude CLI once it is set here; left empty, the CLI uses whatever "
                 "model Claude Code is set to.",
                 "Используется через API, а claude CLI — когда задана здесь; если пусто, CLI берёт модель, "
                 "выбранную в Claude Code.")),
        valued("summary.openai_model", Kind::text(), "gpt-5", none,
               localised("OpenAI API model", "Модель OpenAI API"),
               localised("Used by the OpenAI API. Codex uses its own configured model.",
                 "Используется OpenAI API. Codex берёт свою настроенную модель.")),
        valued("summary.openai_base_url", Kind::text(), openAIBaseURLDefault, none,
               localised("OpenAI-compatible Base URL", "Base URL, совместимый с OpenAI"),
               localised("The API root, including /v1. Leave the default for OpenAI itself. Anything not on this computer "
                 "must be https.",
                 "Корень API вместе с /v1. Для самого OpenAI оставьте значение по умолчанию. Всё, что не на этом "
                 "компьютере, — только https.")),
        valued("summary.openai_compatible", Kind::toggle(), false, setup,
               localised("OpenAI-compatible service", "Сервис, совместимый с OpenAI"),
               localised("Use the custom server URL and its own key.",
                 "Использовать адрес своего сервера и его собственный ключ.")),
        valued("summary.ollama_model", Kind::text(), "qwen3:8b", none,
               localised("Local model", "Локальная модель"),
               localised("The fully-offline fallback.", "Запасной вариант, полностью без сети.")),
        valued("summary.ollama_base_url", Kind::text(), ollamaBaseURLDefault, none,
               localised("Ollama Base URL", "Base URL Ollama"),
               localised("Where Vesk reaches Ollama. Another machine sees the meeting, and must be reached over https — plain "
                 "http is only accepted on this computer.",
                 "Где Vesky находит Ollama. Другая машина увидит встречу, и к ней нужно ходить по https — простой "
                 "http допустим только на этом компьютере.")),
        described("summary.language", Kind::text(), localised("the language of the meeting", "язык встречи"), none,
                  localised("Summary language", "Язык саммари"),
                  localised("Leave empty to write in whichever language the meeting was held in.",
                    "Оставьте пустым, чтобы писать на языке, на котором шла встреча.")),
        valued("summary.template", Kind::multilineText(), SettingsSchema::builtInSummaryTemplate(), none,
               localised("Summary template", "Шаблон саммари"),
               localised("Instructions sent to the model. Clear the field to restore the built-in template.",
                 "Инструкции для модели. Очистите поле, чтобы вернуть встроенный шаблон.")),
        described("summary.api_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/anthropic", none,
                  localised("Anthropic key file", "Файл ключа Anthropic"),
                  localised("Where the Anthropic key is read from. ANTHROPIC_API_KEY wins over it.",
                    "Откуда читается ключ Anthropic. ANTHROPIC_API_KEY важнее.")),
        described("summary.openai_api_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/openai", none,
                  localised("OpenAI key file", "Файл ключа OpenAI"),
                  localised("Where the key for OpenAI's own API is read from. It is sent to api.openai.com and nowhere else. "
                    "OPENAI_API_KEY wins over it.",
                    "Откуда читается ключ для API самого OpenAI. Он отправляется только на api.openai.com и больше "
                    "никуда. OPENAI_API_KEY важнее.")),
        described("summary.openai_compatible_api_key_path", Kind::text(),
                  "~/.config/vesk-scribwell/keys/openai-compatible", none,
                  localised("Compatible server key file", "Файл ключа совместимого сервера"),
                  localised("Where the key for the OpenAI Base URL is read from when it is not OpenAI's own — OpenRouter, "
                    "Groq, a server of your own.",
                    "Откуда читается ключ для Base URL, когда это не сам OpenAI, — OpenRouter, Groq, ваш "
                    "собственный сервер.")),
    }});

    // "summary" comes first and is also the default of speaker_names.backend. A choice's default
    // has to be among its options: resolve looks the value up in the options before comparing it
    // with the default, so a default missing from the list would be answered with invalid.
    std::vector<std::string> namingBackends{"summary"};
    // Added after "summary" in the order of backends(), which gives 9 choices, from "summary" and
    // "auto" to "none".
    for (const auto& b : backends()) namingBackends.push_back(b);
    // calendar and calendar_folder are separate keys: the first is a value of its own and not an
    // object holding the second. strayKeys relies on the dot to tell such names apart.
    sections.push_back({localised("Calendar and naming", "Календарь и имена"), {
        valued("calendar", Kind::toggle(), true, restart,
               localised("Read the calendar", "Читать календарь"),
               localised("Names sessions after the meeting and records attendees. Separate from starting recordings from "
                 "events.",
                 "Называет записи по встрече и запоминает участников. Не связано с началом записи по событиям.")),
        described("calendar_folder", Kind::text(), localised("none: no calendar", "нет: календаря нет"), none,
                  localised("Calendar folder", "Папка календаря"),
                  localised("The folder of calendar files (.ics) read as the calendar: each file is one calendar, a folder "
                    "inside it one account. Empty reads no calendar.",
                    "Папка с файлами календаря (.ics): каждый файл — один календарь, папка внутри — одна учётная "
                    "запись. Пусто — календарь не читается.")),
        described("calendar_excluded", Kind::list(), localised("empty", "пусто"), setup,
                  localised("Calendars switched off", "Отключённые календари"),
                  localised("Identifiers of the calendars not to read. Empty reads them all.",
                    "Идентификаторы календарей, которые не читать. Пусто — читаются все.")),
        valued("speaker_names.enabled", Kind::toggle(), true, none,
               localised("Put names to speakers", "Подписывать говорящих именами"),
               localised("Works out who \"them A\" was from the invitees and from people addressing each other, and applies "
                 "it only when the transcript proves it.",
                 "Выясняет, кто такие «они A», по списку приглашённых и по обращениям друг к другу и подписывает, "
                 "только когда расшифровка это подтверждает.")),
        described("user_name", Kind::text(), localised("the account's full name", "полное имя учётной записи"), none,
                  localised("Your name", "Ваше имя"),
                  localised("Used instead of \"me\". Empty falls back to the account's full name, and to \"me\" if that isn't "
                    "a person's name.",
                    "Используется вместо «я». Если пусто — полное имя учётной записи, а если это не имя человека, "
                    "то «я».")),
        valued("speaker_names.backend", Kind::choice(namingBackends), "summary", none,
               localised("Which model to ask", "Какую модель спрашивать"),
               localised("summary sends the transcript wherever summaries go, and nowhere when they are off — only your own "
                 "name is filled in then. Anything else is a choice for naming alone; none asks no model.",
                 "summary отправляет расшифровку туда же, куда саммари, и никуда, когда саммари выключены, — тогда "
                 "подставляется только ваше имя. Всё остальное — выбор только для имён; none не спрашивает модель.")),
        described("speaker_names.model", Kind::text(), localised("the summary's model", "модель саммари"), none,
                  localised("Anthropic model for naming", "Модель Anthropic для имён"),
                  localised("Naming is an easier job than summarizing; empty uses the summary's model.",
                    "Подписать имена проще, чем написать саммари; если пусто, берётся модель саммари.")),
    }});

    // Switched off by default, while the folder is only described. The path shown is therefore a
    // text for the reader, and valueDefault("phone_inbox.path") returns nothing.
    sections.push_back({localised("Recordings from a phone", "Записи с телефона"), {
        valued("phone_inbox.enabled", Kind::toggle(), false, none,
               localised("Collect recordings from a phone", "Забирать записи с телефона"),
               localised("Record on the phone, let a file-sync app put the recording into the folder below, and it appears "
                 "here by itself. The audio passes through the sync service on the way.",
                 "Запишите на телефоне, пусть приложение синхронизации файлов положит запись в папку ниже, — и она "
                 "появится здесь сама. По дороге звук проходит через сервис синхронизации.")),
        described("phone_inbox.path", Kind::text(), "~/Sync/Vesk", none,
                  localised("Folder", "Папка"),
                  localised("Where to look. Anything that puts an audio file here works, not only a phone.",
                    "Где искать. Подойдёт всё, что кладёт сюда аудиофайл, не только телефон.")),
    }});

    // "off" here is a description and not a stored value: for the address, the chat and the page,
    // off means that the key is absent. Typing the description itself, "off" in English, also
    // gives clear, because resolve compares text with whatever the default field holds. Only
    // delivery.include_transcript has a real default, false.
    sections.push_back({localised("Sending after a meeting", "Отправка после встречи"), {
        described("delivery.webhook_url", Kind::text(), localised("off", "выключено"), none,
                  localised("Webhook address", "Адрес вебхука"),
                  localised("An https address that receives each meeting's summary as JSON. Empty sends nothing.",
                    "Адрес https, который получает саммари каждой встречи в JSON. Пусто — ничего не отправляется.")),
        described("delivery.telegram_chat_id", Kind::text(), localised("off", "выключено"), none,
                  localised("Telegram chat", "Чат Telegram"),
                  localised("Where your own bot posts each summary. Needs the bot's token in the key file below.",
                    "Куда ваш собственный бот присылает каждое саммари. Нужен токен бота в файле ключа ниже.")),
        described("delivery.telegram_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/telegram", none,
                  localised("Telegram key file", "Файл ключа Telegram"),
                  localised("Where the bot's token is read from.", "Откуда читается токен бота.")),
        described("delivery.notion_page", Kind::text(), localised("off", "выключено"), none,
                  localised("Notion page", "Страница Notion"),
                  localised("The page each meeting becomes a page under: its address or id. Needs your integration's key in "
                    "the file below.",
                    "Страница, внутри которой появляется страница каждой встречи: её адрес или id. Нужен ключ "
                    "вашей интеграции в файле ниже.")),
        described("delivery.notion_key_path", Kind::text(), "~/.config/vesk-scribwell/keys/notion", none,
                  localised("Notion key file", "Файл ключа Notion"),
                  localised("Where the integration's key is read from.", "Откуда читается ключ интеграции.")),
        valued("delivery.include_transcript", Kind::toggle(), false, none,
               localised("Send the transcript too", "Отправлять и расшифровку"),
               localised("Off sends the title, date, participants and summary only.",
                 "Выключено — отправляются только название, дата, участники и саммари.")),
    }});

    // All seven entries carry the setup flag, so advancedSections finds nothing to keep here and
    // drops the whole section. An entry added with none would bring the section back there,
    // holding that entry alone.
    sections.push_back({localised("Dictation", "Диктовка"), {
        valued("dictation.enabled", Kind::toggle(), false, setup,
               localised("Dictate by holding a key", "Диктовать, удерживая клавишу"),
               localised("Hold the key, speak, let go: the text is typed wherever the cursor is. Recognised on this computer; "
                 "nothing is sent anywhere unless tidying is chosen below.",
                 "Удерживайте клавишу, говорите, отпустите — текст появится там, где курсор. Распознаётся на этом "
                 "компьютере; ничего никуда не отправляется, если ниже не выбрана правка текста.")),
        valued("dictation.key", Kind::text(), standardDictationKey, setup,
               localised("Key to hold", "Клавиша"),
               localised("A modifier by name (right_command is the right Super key, right_option the right Alt key; "
                 "left_control, right_shift…) or a key by code (control+option+key:49 is Ctrl+Alt+Space). The "
                 "Dictation tab records it for you.",
                 "Модификатор по имени (right_command — правая клавиша Super, right_option — правая Alt; "
                 "left_control, right_shift…) или клавиша по коду (control+option+key:49 — это Ctrl+Alt+Пробел). "
                 "Вкладка «Диктовка» запишет её за вас.")),
        valued("dictation.engine", Kind::choice({"parakeet", "gigaam"}), "parakeet", setup,
               localised("Speech model", "Модель речи"),
               localised("Which local model listens. It stays loaded while dictation is on.",
                 "Какая локальная модель слушает. Она остаётся загруженной, пока диктовка включена.")),
        valued("dictation.meeting_mic", Kind::choice({"exclude", "include"}), "exclude", setup,
               localised("During a recorded meeting", "Во время записи встречи"),
               localised("exclude: the meeting's microphone track holds silence while the key is held. include: what you "
                 "dictate is in the recording too.",
                 "exclude: пока клавиша нажата, на дорожке микрофона встречи тишина. include: продиктованное "
                 "попадает и в запись.")),
        valued("dictation.history", Kind::toggle(), true, setup,
               localised("Keep a history", "Вести историю"),
               localised("The dictated text, on this computer only. Audio is kept only for a phrase that could not be made "
                 "out.",
                 "Продиктованный текст, только на этом компьютере. Звук хранится только для фразы, которую не "
                 "удалось разобрать.")),
        valued("dictation.bar", Kind::toggle(), true, setup,
               localised("Button at the edge of the screen", "Кнопка у края экрана"),
               localised("A small handle on the right edge: click to start without holding a key, click the tick to paste.",
                 "Небольшой язычок у правого края: нажмите, чтобы начать без клавиши, нажмите галочку, чтобы "
                 "вставить.")),
        valued("dictation.cleanup", Kind::choice({"off", "claude-cli", "anthropic-api", "openai-api", "ollama"}),
               "off", setup, localised("Tidy the text", "Править текст"),
               localised("Which model tidies a phrase before it is pasted. off keeps every word on this computer; the others "
                 "send the phrase to that provider.",
                 "Какая модель правит фразу перед вставкой. off оставляет каждое слово на этом компьютере; "
                 "остальные отправляют фразу своему поставщику.")),
    }});

    // The options come from the interface language code, so a language added there is offered here
    // without a change. "auto", the default below, has to stay among them, since resolve checks
    // the options first.
    std::vector<std::string> languages(interface_language::configuredValues());
    // interface_language is the only entry with both flags: it is asked in setup and applies at
    // the next start. window carries the restart flag alone, so it does appear among the advanced
    // settings.
    sections.push_back({localised("Interface", "Интерфейс"), {
        valued("interface_language", Kind::choice(languages), "auto", restartSetup,
               localised("Language of Vesk's own windows", "Язык окон Vesky"),
               localised("auto follows the system. Not the language of your meetings, and not the one summaries are written "
                 "in — those are settings of their own.",
                 "auto следует за системой. Это не язык ваших встреч и не язык саммари — у них свои настройки.")),
        valued("appearance", Kind::choice({"system", "light", "dark"}), "system", setup,
               localised("Theme", "Оформление"),
               localised("system follows the desktop; light and dark stay as they are whatever the desktop is set to.",
                 "system следует за рабочим столом; light и dark остаются такими, как бы ни был настроен рабочий "
                 "стол.")),
        valued("dock_icon", Kind::toggle(), true, setup,
               localised("Show in the taskbar", "Показывать на панели задач"),
               localised("Off makes Vesk a tray-only app — which the panel may hide when it runs out of room.",
                 "Выключено — Vesky остаётся только в системном лотке, который панель может скрыть, когда ей не "
                 "хватает места.")),
        valued("menu_bar_icon", Kind::toggle(), true, setup,
               localised("Show in the system tray", "Показывать в системном лотке"),
               localised("Off with the taskbar icon too leaves Vesk with no icon anywhere: open Vesk again to bring its "
                 "window back.",
                 "Если выключить и значок на панели задач, у Vesky не останется значков: откройте Vesky ещё раз, "
                 "чтобы вернуть окно.")),
        valued("window", Kind::toggle(), false, restart,
               localised("Open the window at launch", "Открывать окно при запуске"),
               localised("The tray icon and the taskbar icon open it either way.",
                 "Значок в лотке и значок на панели задач открывают его в любом случае.")),
        valued("beta_updates", Kind::toggle(), false, none,
               localised("Get beta versions", "Получать бета-версии"),
               localised("New versions reach this computer before everyone else, and may be rougher. Turning this off does not "
                 "go back: this computer waits until the general version catches up.",
                 "Новые версии приходят на этот компьютер раньше, чем ко всем, и могут быть сырее. Выключение не "
                 "откатывает версию: компьютер подождёт, пока общая версия догонит.")),
        described("on_stop", Kind::text(), localised("nothing", "ничего"), none,
                  localised("Run after each session", "Выполнять после каждой записи"),
                  localised("A shell command, given the session folder as its argument, after the transcript and summary are "
                    "written.",
                    "Команда оболочки, которой передаётся папка записи, после того как записаны расшифровка и "
                    "саммари.")),
    }});

    return sections;
}

// Reads the whole of t as a decimal number with at most one sign. "15", "+15" and "-15" pass; "",
// "+", "1.5", "15s" and "+-5" don't. Spaces are refused too, so the caller trims first. On false,
// out must not be used.
bool isWholeNumber(const std::string& t, long long& out) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Refuses an empty text and a lone sign. It also guarantees that t has a first character,
    // which the line computing first reads without checking again.
    if (i == t.size()) return false;
    // from_chars stops at the first character it can't use and still reports success, so "1.5"
    // would come out as 1. Checking each character beforehand refuses such input as a whole.
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    // from_chars takes a leading minus but not a leading plus, so a plus is stepped over and a
    // minus is left for it to read.
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), out);
    // Digits alone don't mean that the number fits. 9223372036854775807 is the largest that does;
    // one more makes from_chars report out of range, and the text counts as no number instead of
    // being cut to the limit.
    return ec == std::errc() && ptr == t.data() + t.size();
}

}  // namespace

// Joins the path into the dotted form in which the table writes its keys: {"auto_record",
// "enabled"} becomes "auto_record.enabled", and a path of one part, such as {"calendar"}, stays
// without a dot. strayKeys builds its names with the same dot, and the two have to agree for its
// lookups to match.
std::string SettingsSchema::Entry::key() const {
    std::string joined;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) joined += '.';
        joined += path[i];
    }
    return joined;
}

// Not localised: the same English text serves every interface language, so it can be made once and
// handed out by reference. It is the default of summary.template.
const std::string& SettingsSchema::builtInSummaryTemplate() {
    // The text must not begin or end with white space. resolve trims what was typed before
    // comparing it with this default, so with a line break at the end here an unchanged template
    // would never equal it and would be set as a custom one.
    static const std::string text =
        "Below is a meeting transcript with speaker labels.\n"
        "\n"
        "Write a Markdown note with exactly this structure:\n"
        "\n"
        "## What this was about\n"
        "Two or three sentences: the topic and why they met.\n"
        "\n"
        "## Key points\n"
        "5–10 substantive bullets. Each one a complete thought, not a fragment.\n"
        "\n"
        "## Decisions\n"
        "What was decided. If nothing was, say that plainly.\n"
        "\n"
        "## Action items\n"
        "Lines of \"— who: what to do (deadline, if one was named)\". If there are none, say so.\n"
        "\n"
        "## Open questions\n"
        "What was left unresolved. Skip the section entirely if there's nothing.\n"
        "\n"
        "No preamble, no \"here's your note\" — start with the Markdown.";
    return text;
}

// Returns a fresh table on every call, in the language of that moment. The caller owns it, which
// is why everyEntry and advancedSections may move entries out of it. It isn't cheap enough to call
// once per key in a loop; fetch it once and go over the result.
std::vector<SettingsSchema::Section> SettingsSchema::sections() { return buildSections(); }

// The flat list behind valueDefaults: the entries of all sections in table order, followed by
// those on-device model entries whose path hasn't been seen yet.
std::vector<SettingsSchema::Entry> SettingsSchema::everyEntry() {
    std::vector<Entry> all;
    std::set<std::vector<std::string>> paths;
    for (auto& section : sections())
        for (auto& e : section.entries) {
            // The path has to be noted before the next line moves the entry away, since a
            // moved-from path may be empty and the check below would then miss it.
            paths.insert(e.path);
            all.push_back(std::move(e));
        }
    // The Transcription section already contains these entries, so the check by path is what keeps
    // them from being listed twice. Comparing paths and not labels makes it independent of the
    // language.
    for (auto& e : localModelEntries(true))
        if (!paths.count(e.path)) all.push_back(std::move(e));
    return all;
}

// Every dotted key that may appear in a settings object without being reported by strayKeys: the
// keys of the table first, then a few that have no entry. Nothing is sorted or checked for repeats
// here.
std::vector<std::string> SettingsSchema::knownKeys() {
    std::vector<std::string> keys;
    for (const auto& section : sections())
        for (const auto& e : section.entries) keys.push_back(e.key());
    // These keys are recognised but have no entry, so no section shows them and valueDefault has
    // nothing for them. Without this list strayKeys would report them as not read.
    for (const char* k : {"transcription.assemblyai.api_key", "transcription.elevenlabs.api_key", "compress_tracks",
                          "keep_uncompressed"})
        keys.emplace_back(k);
    return keys;
}

// The table without the entries asked in setup. Titles and order stay as they are, and a section
// is left out once nothing of it remains: Dictation disappears because all of its entries are
// asked in setup, while Interface keeps window, beta_updates and on_stop.
std::vector<SettingsSchema::Section> SettingsSchema::advancedSections() {
    std::vector<Section> result;
    for (auto& section : sections()) {
        // The title is copied and only the entries are moved, so the section being read stays
        // valid while the loop goes over it.
        Section kept{section.title, {}};
        for (auto& e : section.entries)
            if (!e.askedInSetup) kept.entries.push_back(std::move(e));
        if (!kept.entries.empty()) result.push_back(std::move(kept));
    }
    return result;
}

// The label was localised when the entry was built, and the sentence around it is localised now.
// An entry kept across a change of language would give a note in two languages, so take the entry
// from a fresh table.
std::string SettingsSchema::restartNote(const Entry& entry) {
    return localised("“" + entry.label + "” applies the next time Vesk starts.",
                     "«" + entry.label + "» применится при следующем запуске Vesky.");
}

// Takes the keys as strayKeys returns them and separates them by commas: "foo" and "summary.tone"
// become "Not read by this version: foo, summary.tone". With no keys the text ends after the
// colon, so it is of use only for a list that isn't empty.
std::string SettingsSchema::strayKeysNote(const std::vector<std::string>& keys) {
    std::string joined;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) joined += ", ";
        joined += keys[i];
    }
    return localised("Not read by this version: ", "Эта версия не читает: ") + joined;
}

// Only the member that belongs to the kind is compared; the other two carry no meaning and may
// differ. Defaults of different kinds are never equal, not even the flag false and the number 0. A
// new kind needs a case here, or two equal values of it would reach the last line and count as
// different.
bool SettingsSchema::ValueDefault::operator==(const ValueDefault& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Case::flag: return flag == other.flag;
        case Case::number: return number == other.number;
        case Case::string: return string == other.string;
    }
    return false;
}

// The real defaults by dotted key, for looking up what applies when a key is absent. Described
// entries aren't in it. The reference stays good for the rest of the process, and the map never
// changes after the first call.
const std::map<std::string, SettingsSchema::ValueDefault>& SettingsSchema::valueDefaults() {
    // The lambda runs once, at the first call, and the language guarantees that other threads
    // calling meanwhile wait for it. A default worked out while the table is built, such as the
    // local engine, therefore stays as it was at that moment.
    static const std::map<std::string, ValueDefault> defaults = [] {
        // Value defaults are the same in every language; build them in English
        // so the first caller's language can't matter.
        interface_language::Scope english(InterfaceLanguage::english);
        // Filled only after the scope above has set the language, as everyEntry builds all the
        // texts when it is called.
        std::map<std::string, ValueDefault> map;
        for (const auto& e : everyEntry()) {
            if (!e.hasValueDefault) continue;
            const Json& d = e.defaultValue;
            // Whole numbers are kept as double, so that a single number member serves both these
            // and fractions: the 45 of auto_record.min_duration_seconds becomes 45.0, which double
            // holds exactly.
            if (e.kind.tag == Kind::Tag::number && d.is_number_integer()) {
                map[e.key()] = ValueDefault::ofNumber(static_cast<double>(d.get<long long>()));
                continue;
            }
            if (e.kind.tag == Kind::Tag::number && d.is_number_float()) {
                map[e.key()] = ValueDefault::ofNumber(d.get<double>());
                continue;
            }
            if (e.kind.tag == Kind::Tag::toggle && d.is_boolean()) {
                map[e.key()] = ValueDefault::ofFlag(d.get<bool>());
                continue;
            }
            // Serves choices, texts and the multi-line template alike, since each of them has a
            // JSON string as its default. A default that fits none of the cases, such as a list,
            // would be left out of the map.
            if (d.is_string()) map[e.key()] = ValueDefault::ofString(d.get<std::string>());
        }
        return map;
    }();
    return defaults;
}

// Returns a copy of the default, or nothing both for a key the table doesn't know and for one
// whose default is only described. "auto_record.stop_delay_seconds" gives the number 15,
// "user_name" gives nothing, so an empty answer doesn't prove that the key is unknown.
std::optional<SettingsSchema::ValueDefault> SettingsSchema::valueDefault(const std::string& key) {
    const auto& map = valueDefaults();
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Decides what input means for an entry without storing anything. invalid is for input that
// doesn't fit the entry's kind, clear for input that amounts to the default, and set carries the
// new value. Since a value equal to the default gives clear, set is answered only for departures
// from it.
SettingsSchema::Resolution SettingsSchema::resolve(const Input& input, const Entry& entry) {
    const Json& def = entry.defaultValue;
    switch (input.kind) {
        case Input::Case::toggle:
            // The input has to come from a control that suits the entry: a switch for a toggle, a
            // pick for a choice, typed text for the rest. A mismatch is refused and never
            // converted.
            if (entry.kind.tag != Kind::Tag::toggle) return Resolution::invalid();
            // auto_record.enabled has the default true: switching it on gives clear and switching
            // it off gives set(false). The type is checked first because get<bool> throws on a
            // JSON value that isn't a boolean.
            if (def.is_boolean() && def.get<bool>() == input.on) return Resolution::clear();
            return Resolution::set(input.on);
        case Input::Case::choice: {
            if (entry.kind.tag != Kind::Tag::choice) return Resolution::invalid();
            const auto& options = entry.kind.options;
            // The lookup comes before the comparison with the default and is exact, so "Auto" is
            // refused where "auto" is an option.
            if (std::find(options.begin(), options.end(), input.value) == options.end()) return Resolution::invalid();
            if (def.is_string() && def.get<std::string>() == input.value) return Resolution::clear();
            return Resolution::set(input.value);
        }
        // Typed text is the one input that several kinds accept, so it leaves this switch and is
        // sorted by the entry's kind in the next one. The other two inputs have returned by then.
        case Input::Case::text:
            break;
    }
    switch (entry.kind.tag) {
        case Kind::Tag::number: {
            std::string t = trimmedText(input.value);
            // An emptied field means going back to the default, not zero and not an error. This
            // has to come before isWholeNumber, which refuses an empty text.
            if (t.empty()) return Resolution::clear();
            long long n = 0;
            if (!isWholeNumber(t, n)) return Resolution::invalid();
            // The comparison is between numbers and not texts: for a default of 15, " 15 ", "+15"
            // and "015" all give clear, while "20" gives set(20) and "1.5" invalid.
            if (def.is_number_integer() && def.get<long long>() == n) return Resolution::clear();
            // The cast names the type in which the JSON library keeps signed whole numbers; long
            // long may be a different type of the same size.
            return Resolution::set(static_cast<std::int64_t>(n));
        }
        case Kind::Tag::text:
        // Only the ends are trimmed, so line breaks within a multi-line text are kept. What is set
        // is the trimmed text, and a text of nothing but white space counts as empty.
        case Kind::Tag::multilineText: {
            std::string t = trimmedText(input.value);
            if (t.empty()) return Resolution::clear();
            // For a described entry the default field holds its description, so this also clears a
            // key when the description is typed as it stands, such as the path shown for a key
            // file.
            if (def.is_string() && def.get<std::string>() == t) return Resolution::clear();
            return Resolution::set(t);
        }
        // Splits the text at commas, trims each piece and drops the empty ones: "zoom, , Teams,"
        // gives the two items "zoom" and "Teams". Order and repeats are kept. An item can't
        // contain a comma, as there is no quoting.
        case Kind::Tag::list: {
            std::vector<std::string> pieces;
            size_t start = 0;
            const std::string& s = input.value;
            // The condition allows start to equal the size, where substr still yields an empty
            // piece; one further it would throw. After the last piece comma is the size, so start
            // becomes the size plus one and the loop ends. An empty text goes round once.
            while (start <= s.size()) {
                size_t comma = s.find(',', start);
                if (comma == std::string::npos) comma = s.size();
                std::string piece = trimmedText(std::string_view(s).substr(start, comma - start));
                if (!piece.empty()) pieces.push_back(std::move(piece));
                start = comma + 1;
            }
            // A text of only commas and spaces clears the key, so an empty list is never set from
            // here. The default isn't compared, because a list's default in the table is only
            // described.
            if (pieces.empty()) return Resolution::clear();
            return Resolution::set(pieces);
        }
        // Text typed for a toggle or a choice is refused even if it spells an option, so the
        // lookup among the options can't be passed by.
        case Kind::Tag::toggle:
        case Kind::Tag::choice:
            return Resolution::invalid();
    }
    return Resolution::invalid();
}

// Lists the dotted names in a settings object that nothing in knownKeys accounts for. With
// {"summary": {"model": "x", "tone": "y"}, "foo": {"a": 1}} the result is "foo" and
// "summary.tone": a group with known keys is looked into, while an unknown one is named once as a
// whole.
std::vector<std::string> SettingsSchema::strayKeys(const Json& object) {
    const auto known = knownKeys();
    // The set answers exact lookups quickly; the vector is kept beside it because the search by
    // prefix has to go over all keys.
    const std::unordered_set<std::string> knownSet(known.begin(), known.end());
    std::vector<std::string> stray;
    auto reachesInto = [&](const std::string& dotted) {
        // The dot at the end makes the match stop at a whole name. Without it an unknown object
        // "transcript" would seem to lead to "transcription.engine" and would be searched instead
        // of reported.
        const std::string prefix = dotted + ".";
        return std::any_of(known.begin(), known.end(), [&](const std::string& k) { return k.rfind(prefix, 0) == 0; });
    };
    // A std::function because the lambda calls itself, which it can't do through an auto variable
    // still being defined. It captures by reference, which is fine as it is only called before
    // this method returns.
    std::function<void(const Json&, const std::string&)> walk = [&](const Json& obj, const std::string& prefix) {
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            std::string dotted = prefix.empty() ? it.key() : prefix + "." + it.key();
            // A known key ends the search on its branch whatever its value is: an object stored
            // under a known key isn't looked into, and a value of the wrong type isn't reported
            // here.
            if (knownSet.count(dotted)) continue;
            // Both conditions are needed to go deeper. "summary": 5 has known keys below its name
            // but is no object, so "summary" itself is reported.
            if (it.value().is_object() && reachesInto(dotted))
                walk(it.value(), dotted);
            else
                stray.push_back(dotted);
        }
    };
    // Anything but an object gives an empty list. The check matters because key() may be called
    // only on the iterators of an object and throws for those of an array.
    if (object.is_object()) walk(object, "");
    // Sorted by the full dotted name, so the note made from the list reads the same however the
    // walk came upon the keys.
    std::sort(stray.begin(), stray.end());
    return stray;
}

// Puts an entry's default into words for display: "15 seconds" for a number, "on" or "off" for a
// toggle, the string itself for the rest. A described entry yields its description, in the
// language the entry was built in, while on and off follow the language of the call.
std::string SettingsSchema::describeDefault(const Entry& entry) {
    const Json& d = entry.defaultValue;
    switch (entry.kind.tag) {
        case Kind::Tag::number:
            return (d.is_string() ? d.get<std::string>() : d.dump()) + " " + entry.kind.unit;
        case Kind::Tag::toggle:
            // The condition covers both tests, as && binds tighter than the question mark. The
            // first test keeps get<bool> from throwing, and a toggle whose default isn't a boolean
            // reads as off.
            return d.is_boolean() && d.get<bool>() ? localised("on", "включено") : localised("off", "выключено");
        default:
            // dump() would put quotes around a string and escape its line breaks, so strings are
            // taken out directly and only other JSON values are dumped.
            return d.is_string() ? d.get<std::string>() : d.dump();
    }
}

// Tells whether storing newValue would change nothing. A key that isn't stored is never the same,
// even when the new value equals its default. Values of different types differ, so true isn't 1
// and "15" isn't 15; only the number types are compared with each other.
bool SettingsSchema::same(const Json& newValue, const std::optional<Json>& stored) {
    if (!stored) return false;
    const Json& old = *stored;
    if (newValue.is_boolean() && old.is_boolean()) return newValue.get<bool>() == old.get<bool>();
    if (newValue.is_string() && old.is_string()) return newValue.get<std::string>() == old.get<std::string>();
    // Reads a JSON array of strings and gives nothing for any other value, an array with a single
    // non-string item included. An empty array is a valid empty list, so two of them count as the
    // same.
    auto asList = [](const Json& v) -> std::optional<std::vector<std::string>> {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::string> items;
        for (const auto& e : v) {
            if (!e.is_string()) return std::nullopt;
            items.push_back(e.get<std::string>());
        }
        return items;
    };
    if (auto a = asList(newValue)) {
        // Lists are compared item by item, so the same names in another order count as a change.
        if (auto b = asList(old)) return *a == *b;
        return false;
    }
    if (newValue.is_number() && old.is_number()) {
        // With a fraction type on either side both are compared as double, so 15 and 15.0 are the
        // same.
        if (newValue.is_number_float() || old.is_number_float()) return newValue.get<double>() == old.get<double>();
        if (newValue.is_number_unsigned() && old.is_number_unsigned())
            return newValue.get<std::uint64_t>() == old.get<std::uint64_t>();
        // Mixed signed/unsigned: compare as signed unless a value is too large for it.
        auto big = [](const Json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX; };
        // A number above the signed maximum can't equal one held as signed, and read as signed it
        // could turn into a negative number that matches by accident. The mixed case is an
        // ordinary one: resolve sets signed numbers, while the JSON parser reads 20 as unsigned,
        // and the two have to count as the same.
        if (big(newValue) || big(old)) return false;
        return newValue.get<std::int64_t>() == old.get<std::int64_t>();
    }
    return false;
}

}  // namespace scribwell
