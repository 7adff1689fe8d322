#pragma once
// The settings file "config.json" in the configuration folder of the current
// home: where it lives, how it is read (on every request, with the last good
// reading of this process to fall back on when the file is broken), how one
// setting is written back, the typed getters, the settings records of each
// concern, the API key lookup and the problems a hand-edited file can have.
//
// A configuration object is the top-level JSON object of the file; getters
// take it as `std::optional<nlohmann::json>` (nothing: every default
// applies), so one reading serves many getters.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scribwell {

class Config {
public:
    using Json = nlohmann::json;
    using Object = std::optional<nlohmann::json>;

    // ----- Keys -----------------------------------------------------------
    // Every setting, in a fixed order (problems are reported in this order).
    enum class Key {
        recordingsDir,
        onStop,
        deliveryWebhookURL,
        deliveryNotionPage,
        deliveryNotionKeyPath,
        deliveryTelegramChatId,
        deliveryTelegramKeyPath,
        deliveryIncludeTranscript,
        transcriptionEnabled,
        transcriptionEngine,
        transcriptionLocalEngine,
        transcriptionCloud,
        transcriptionOpenAIModel,
        transcriptionOpenAIAPIKeyPath,
        transcriptionModel,
        transcriptionLanguage,
        transcriptionSplitVoices,
        transcriptionAssemblyAIAPIKey,
        transcriptionAssemblyAIAPIKeyPath,
        transcriptionAssemblyAISpeechModel,
        transcriptionElevenLabsAPIKey,
        transcriptionElevenLabsAPIKeyPath,
        liveTranscriptionEnabled,
        micVoiceProcessing,
        transcriptEchoFilter,
        transcriptSilenceFilter,
        offlineEchoCancellation,
        userName,
        speakerNamesEnabled,
        speakerNamesBackend,
        speakerNamesModel,
        autoRecordEnabled,
        autoRecordAskFirst,
        autoRecordMicActivity,
        autoRecordCalendar,
        autoRecordStartDelaySeconds,
        autoRecordStopDelaySeconds,
        autoRecordMinDurationSeconds,
        autoRecordMaxDurationMinutes,
        autoRecordSilenceStopMinutes,
        autoRecordApps,
        autoRecordAnyApp,
        autoRecordIgnoreApps,
        systemAudio,
        calendar,
        calendarExcluded,
        phoneInboxEnabled,
        phoneInboxPath,
        dockIcon,
        menuBarIcon,
        window,
        betaUpdates,
        interfaceLanguage,
        appearance,
        keepAudio,
        summaryEnabled,
        summaryBackend,
        summaryLanguage,
        summaryModel,
        summaryOllamaModel,
        summaryOpenAIModel,
        summaryOpenAIBaseURL,
        summaryOpenAICompatible,
        summaryOllamaBaseURL,
        summaryTemplate,
        summaryAPIKeyPath,
        summaryOpenAIAPIKeyPath,
        summaryOpenAICompatibleAPIKeyPath,
        dictationEnabled,
        dictationKey,
        dictationEngine,
        dictationMeetingMic,
        dictationHistory,
        dictationBar,
        dictationCleanup
    };
    static constexpr int keyCount = 75;
    // All keys in their fixed order.
    static const std::vector<Key>& allKeys();
    // The dotted key, such as "summary.backend".
    static const std::string& rawValue(Key key);
    static std::optional<Key> keyFromRawValue(std::string_view raw);
    // The dotted key's components ("summary.backend" -> {"summary", "backend"}).
    static std::vector<std::string> keyPath(Key key);
    static std::vector<std::string> keyPath(std::string_view dotted);

    // ----- Locations (derived from Home::current() at each call) ----------
    // "~/.config/vesk-scribwell"
    static std::filesystem::path configDir();
    // "~/.config/vesk-scribwell/config.json"
    static std::filesystem::path path();
    // "~/.config/vesk-scribwell/keys"
    static std::filesystem::path keysDir();
    // "~/Recordings"
    static std::filesystem::path defaultRoot();

    // ----- Reading and writing --------------------------------------------
    // The outcome of one reading of the file.
    struct File {
        enum class Kind { parsed, unreadable, absent };
        Kind kind = Kind::absent;
        Json object = Json::object();  // `parsed`: the top-level object
        std::string reason;            // `unreadable`: why the file can't be used
    };
    // Reads the disk every time, with this process's changes that wait to
    // be written (see `update`) applied.
    static File file();
    // The file as the disk holds it, nothing applied.
    static File diskFile();
    static File diskFile(const std::filesystem::path& file);
    // The top-level object; the last good reading of this process when the
    // file is unusable (with a warning on standard error); nothing when
    // every getter is to use its defaults.
    static Object load();
    // True when the file is unusable now and was never read (or found
    // absent) before in this process.
    static bool settingsUnknown();

    // Sets (or, with no value, removes) one setting and rewrites the file.
    // True when the file holds the requested state afterwards, or will once
    // another writer has let go of it. Refuses to touch a file that can't be
    // read. Posts `didChange` when what this process reads changed.
    //
    // Waits at most `lockWaitLimit` for another writer (a second copy, the
    // command line). Past that the change is kept in this process: every
    // reading here (`file`, `load`) sees it at once, and a thread of its own
    // writes it, after the changes kept before it, as soon as the file's
    // lock is free, however long that takes; the end of the process gives
    // it a last while. A change that still can't be written (the file was
    // made unreadable meanwhile, the disk refuses it) is named in a warning
    // and a notice.
    static constexpr std::chrono::milliseconds lockWaitLimit{200};
    static bool update(const std::vector<std::string>& path, const std::optional<Json>& value);
    static bool update(Key key, const std::optional<Json>& value) { return update(keyPath(key), value); }
    // Waits at most `limit` until every change kept in this process is
    // written (or given up); true when none is left.
    static bool pendingChangesWritten(std::chrono::milliseconds limit);

    // Posted on NotificationCenter::defaultCenter() after a write changed the file.
    static constexpr const char* didChange = "scribwell.config.didChange";

    // "recordings_dir" expanded as a folder, or nothing when it holds no text.
    static std::optional<std::filesystem::path> recordingsDir();
    // The `--out` override (even empty), else `recordingsDir()`, else `defaultRoot()`.
    static std::filesystem::path resolveRoot(const std::optional<std::string>& cliOverride);
    // "~" and "~/..." against the current home, "~user/..." by the user
    // database; a relative path is taken against the working directory.
    static std::filesystem::path expandedPath(const std::string& text, bool isDirectory);

    // ----- Typed getters (no disk access) -------------------------
    static std::optional<Json> value(Key key, const Object& in);
    // The same by a path of member names, for settings read raw outside the schema.
    static std::optional<Json> value(const std::vector<std::string>& path, const Object& in);
    // A JSON string that is not blank, untrimmed; else nothing.
    static std::optional<std::string> text(Key key, const Object& in);
    // A JSON bool, or a number exactly 0 or 1; else the schema default; else false.
    static bool flag(Key key, const Object& in);
    // A JSON number; else the schema default; else 0.
    static double number(Key key, const Object& in);
    // `text`, else the schema's text default, else "".
    static std::string textOrDefault(Key key, const Object& in);

    // The type tests shared with the problem report.
    static std::optional<bool> flagValue(const Json& v);
    static std::optional<double> numberValue(const Json& v);
    static bool isText(const Json& v) { return v.is_string(); }
    static std::optional<std::vector<std::string>> listValue(const Json& v);

    // ----- Settings records -------------------------------------------------
    struct SpeakerNamesSettings {
        bool enabled;
        std::string backend;
        std::optional<std::string> model;
        SpeakerNamesSettings();  // the defaults, without reading the file
    };
    struct AutoRecordSettings {
        bool enabled;
        bool askFirst;
        bool micActivity;
        bool calendar;
        double startDelay;   // seconds
        double stopDelay;    // seconds
        double minDuration;  // seconds
        double maxDuration;  // seconds
        double silenceStop;  // seconds
        // Binaries or PulseAudio application names of call applications; empty: any application counts.
        std::vector<std::string> callApps;
        std::vector<std::string> ignoreApps;
        AutoRecordSettings();
    };
    struct SummarySettings {
        bool enabled;
        std::string backend;
        std::string openAIModel;
        std::string openAIBaseURL;
        bool openAICompatible;
        std::optional<std::string> language;
        std::string model;
        std::optional<std::string> configuredModel;
        std::string ollamaModel;
        std::string ollamaBaseURL;
        std::string summaryTemplate;  // "template" is a keyword
        std::optional<std::filesystem::path> apiKeyPath;
        bool ollamaConfigured;
        SummarySettings();
    };
    // What delivery after a meeting needs (the delivery area's settings record).
    struct DeliverySettings {
        std::optional<std::string> webhookURL;
        std::optional<std::string> telegramChat;
        std::optional<std::string> telegramKey;
        std::optional<std::string> notionPage;
        std::optional<std::string> notionKey;
        bool includeTranscript = false;
        bool operator==(const DeliverySettings&) const = default;
    };
    struct PhoneInbox {
        bool enabled = false;
        std::filesystem::path folder;
    };
    enum class DictationEngine { parakeet, gigaam };
    enum class DictationCleanup { off, claudeCLI, anthropicAPI, openAIAPI, ollama };
    enum class DictationMeetingMic { exclude, include };

    static const std::vector<std::string>& cloudEngines();  // assemblyai, openai, elevenlabs
    static const std::vector<std::string>& localEngines();  // parakeet, whisper, gigaam
    // The on-device engine offered when none is chosen: whisper, which runs on
    // this computer with a model that downloads by itself (the speech
    // package's models are published only for another model runtime).
    static const std::string& defaultLocalEngine();
    // The standard list of call applications (binaries / PulseAudio application names).
    static const std::vector<std::string>& standardCallApps();

    static SpeakerNamesSettings speakerNames();
    static AutoRecordSettings autoRecord();
    static std::string transcriptionEngine();
    static std::string transcriptionCloudProvider();
    static std::string transcriptionLocalEngine();
    static std::string openAITranscriptionModel();
    static std::string transcriptionModel();
    static std::string systemAudioScope();
    static std::string appearance();
    static bool liveTranscriptionEnabled(const Object& in);
    static bool micVoiceProcessing(const Object& in);
    static PhoneInbox phoneInbox();
    static DeliverySettings delivery();
    // The configured dictation key text (text-or-default of "dictation.key").
    // The dictation area parses it and falls back to its standard key.
    static std::string dictationKeyText();
    static DictationEngine dictationEngine();
    static DictationCleanup dictationCleanup();
    static DictationMeetingMic dictationMeetingMic();
    static SummarySettings summary(const Object& in);

    // ----- API keys -------------------------------------------------------
    static std::optional<std::string> openAIKey();
    static std::optional<std::string> anthropicKey();
    static std::optional<std::string> assemblyAIKey();
    static std::optional<std::string> elevenLabsKey();
    static std::optional<std::filesystem::path> openAIKeyFile(const Object& in);
    // Trimmed UTF-8 contents; nothing when unreadable, not UTF-8 or blank.
    static std::optional<std::string> secret(const std::filesystem::path& file);
    static std::optional<std::string> secret(const std::vector<std::filesystem::path>& anyOf);
    static std::vector<std::filesystem::path> sharedKeyPaths(const std::string& service);

    // ----- Problems of a hand-edited file ----------------------------------
    struct Problem {
        enum class Kind { unreadable, unusable };
        Kind kind = Kind::unreadable;
        std::string reason;    // unreadable
        std::string key;       // unusable: dotted key
        std::string found;     // unusable: the value in words
        std::string expected;  // unusable: the kind wanted, in words

        static Problem unreadable(std::string reason) { return {Kind::unreadable, std::move(reason), {}, {}, {}}; }
        static Problem unusable(std::string key, std::string found, std::string expected) {
            return {Kind::unusable, {}, std::move(key), std::move(found), std::move(expected)};
        }
        std::string headline() const;
        std::string explanation() const;
        bool operator==(const Problem&) const = default;
    };
    // The problems of one reading: `unreadable` for an unusable file, the
    // unusable values of a parsed one, none for an absent one.
    static std::vector<Problem> problems(const File& file);
    static std::vector<Problem> unusableValues(const Json& object);
    static std::string describe(const Json& value);

    // Thrown by stages that refuse to work while the file is unreadable.
    class Unreadable : public std::runtime_error {
    public:
        explicit Unreadable(std::string reason);
        const std::string& reason() const { return reason_; }

    private:
        std::string reason_;
    };
};

}  // namespace scribwell
