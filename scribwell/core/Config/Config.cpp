#include "scribwell/core/Config/Config.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/dispatch/DetachedWork.h"
#include "platform/env/UserAccount.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Config/ConfigWarning.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"
#include "scribwell/core/Support/UserNotice.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

const std::vector<std::string>& rawValues() {
    static const std::vector<std::string> values{
    "recordings_dir",
    "on_stop",
    "delivery.webhook_url",
    "delivery.notion_page",
    "delivery.notion_key_path",
    "delivery.telegram_chat_id",
    "delivery.telegram_key_path",
    "delivery.include_transcript",
    "transcription.enabled",
    "transcription.engine",
    "transcription.local_engine",
    "transcription.cloud",
    "transcription.openai.model",
    "transcription.openai.api_key_path",
    "transcription.model",
    "transcription.language",
    "transcription.split_voices",
    "transcription.assemblyai.api_key",
    "transcription.assemblyai.api_key_path",
    "transcription.assemblyai.speech_model",
    "transcription.elevenlabs.api_key",
    "transcription.elevenlabs.api_key_path",
    "live_transcription.enabled",
    "mic_voice_processing",
    "transcript_echo_filter",
    "transcript_silence_filter",
    "offline_echo_cancellation",
    "user_name",
    "speaker_names.enabled",
    "speaker_names.backend",
    "speaker_names.model",
    "auto_record.enabled",
    "auto_record.ask_first",
    "auto_record.mic_activity",
    "auto_record.calendar",
    "auto_record.start_delay_seconds",
    "auto_record.stop_delay_seconds",
    "auto_record.min_duration_seconds",
    "auto_record.max_duration_minutes",
    "auto_record.silence_stop_minutes",
    "auto_record.apps",
    "auto_record.any_app",
    "auto_record.ignore_apps",
    "system_audio",
    "calendar",
    "calendar_excluded",
    "phone_inbox.enabled",
    "phone_inbox.path",
    "dock_icon",
    "menu_bar_icon",
    "window",
    "beta_updates",
    "interface_language",
    "appearance",
    "keep_audio",
    "summary.enabled",
    "summary.backend",
    "summary.language",
    "summary.model",
    "summary.ollama_model",
    "summary.openai_model",
    "summary.openai_base_url",
    "summary.openai_compatible",
    "summary.ollama_base_url",
    "summary.template",
    "summary.api_key_path",
    "summary.openai_api_key_path",
    "summary.openai_compatible_api_key_path",
    "dictation.enabled",
    "dictation.key",
    "dictation.engine",
    "dictation.meeting_mic",
    "dictation.history",
    "dictation.bar",
    "dictation.cleanup",
    };
    return values;
}

// The last good reading of each configuration file of this process: the
// object, or nothing when the file was last found absent. Never freed.
struct Remembered {
    std::mutex lock;
    std::map<std::string, std::optional<nlohmann::json>> readings;
};

Remembered& remembered() {
    static Remembered* r = new Remembered();
    return *r;
}

std::string standardized(const fs::path& p) { return fs::absolute(p).lexically_normal().string(); }

void remember(const fs::path& file, std::optional<nlohmann::json> object) {
    auto& r = remembered();
    std::lock_guard guard(r.lock);
    r.readings[standardized(file)] = std::move(object);
}

// Whether a reading is remembered, and which.
std::optional<std::optional<nlohmann::json>> rememberedReading(const fs::path& file) {
    auto& r = remembered();
    std::lock_guard guard(r.lock);
    auto it = r.readings.find(standardized(file));
    if (it == r.readings.end()) return std::nullopt;
    return it->second;
}

// Reads a whole file; an error text on failure.
// Whether nlohmann can write the value as JSON text the parser reads back:
// no NaN or infinity, strings that are valid UTF-8.
bool validUTF8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();  // the strict handler throws on invalid UTF-8
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

bool serialisable(const nlohmann::json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_string()) return validUTF8(v.get_ref<const std::string&>());
    if (v.is_array()) {
        for (const auto& e : v)
            if (!serialisable(e)) return false;
    }
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!validUTF8(it.key()) || !serialisable(it.value())) return false;
    }
    return true;
}

// Sets or removes the member named by `path` (at least one component);
// removing the last member of a group removes the group.
void apply(nlohmann::json& object, const std::vector<std::string>& path, size_t at,
           const std::optional<nlohmann::json>& value) {
    const std::string& k = path[at];
    if (at + 1 == path.size()) {
        if (value)
            object[k] = *value;
        else
            object.erase(k);
        return;
    }
    nlohmann::json child = nlohmann::json::object();
    if (auto it = object.find(k); it != object.end() && it->is_object()) child = *it;
    apply(child, path, at + 1, value);
    if (child.empty())
        object.erase(k);
    else
        object[k] = std::move(child);
}

// The parser's message without its quote of the text it last read, which
// may be part of an API key kept in the file: the reason is shown to the
// user and written to standard error.
std::string parseFailure(std::string message) {
    if (auto quote = message.find("; last read: '"); quote != std::string::npos) {
        auto expected = message.rfind("'; expected ");
        if (expected != std::string::npos && expected > quote)
            message.erase(quote, expected + 1 - quote);
        else
            message.erase(quote);
    }
    if (message.rfind("[json.exception.", 0) == 0)
        if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    return message;
}

enum class WriteResult { written, unchanged, failed };

WriteResult writeWhole(const nlohmann::json& object, const fs::path& file) {
    if (!serialisable(object)) return WriteResult::failed;
    std::string text;
    try {
        text = platform::jsonText(object);
    } catch (const std::exception&) {
        return WriteResult::failed;
    }
    if (auto current = platform::readFile(file); current && *current == text) return WriteResult::unchanged;
    try {
        platform::createDirectories(file.parent_path(), platform::privateFolderMode);
        platform::AtomicWriteOptions options;
        options.newFileMode = platform::privateFileMode;
        options.keepExistingMode = true;
        options.createParents = platform::privateFolderMode;
        platform::writeFileAtomically(file, text, options);
    } catch (const std::exception& e) {
        config_text::warn("couldn't write " + file.string() + ": " + e.what());
        return WriteResult::failed;
    }
    return WriteResult::written;
}

}  // namespace

// ----- Keys ---------------------------------------------------------------

const std::vector<Config::Key>& Config::allKeys() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (int i = 0; i < keyCount; ++i) all.push_back(static_cast<Key>(i));
        return all;
    }();
    return keys;
}

const std::string& Config::rawValue(Key key) { return rawValues().at(static_cast<size_t>(key)); }

std::optional<Config::Key> Config::keyFromRawValue(std::string_view raw) {
    const auto& values = rawValues();
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == raw) return static_cast<Key>(i);
    return std::nullopt;
}

std::vector<std::string> Config::keyPath(Key key) { return keyPath(rawValue(key)); }

std::vector<std::string> Config::keyPath(std::string_view dotted) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string_view::npos) dot = dotted.size();
        if (dot > start) parts.emplace_back(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// ----- Locations ------------------------------------------------------------

fs::path Config::configDir() { return Home::current().url / ".config" / "vesk-scribwell"; }
fs::path Config::path() { return configDir() / "config.json"; }
fs::path Config::keysDir() { return configDir() / "keys"; }
fs::path Config::defaultRoot() { return Home::current().url / "Recordings"; }

// ----- Reading --------------------------------------------------------------

namespace {

// Changes this process made that wait for the file's lock, in the order
// they were made, with the file each is for (the home may change).
struct PendingChanges {
    struct Change {
        std::string file;
        std::vector<std::string> path;
        std::optional<nlohmann::json> value;
        uint64_t serial = 0;
    };
    std::mutex lock;
    std::condition_variable settled;
    std::vector<Change> changes;
    uint64_t serial = 0;
    bool writing = false;  // a writer runs
};

PendingChanges& pendingChanges() {
    static PendingChanges* p = new PendingChanges();
    return *p;
}

// What waits to be written to `file`, in order.
std::vector<PendingChanges::Change> pendingFor(const std::string& file) {
    auto& p = pendingChanges();
    std::lock_guard guard(p.lock);
    std::vector<PendingChanges::Change> out;
    for (const auto& c : p.changes)
        if (c.file == file) out.push_back(c);
    return out;
}

void applyPending(nlohmann::json& object, const std::vector<PendingChanges::Change>& changes);

}  // namespace

Config::File Config::file() {
    File f = diskFile();
    if (f.kind == File::Kind::unreadable) return f;
    const auto changes = pendingFor(standardized(path()));
    if (changes.empty()) return f;
    f.kind = File::Kind::parsed;
    applyPending(f.object, changes);
    return f;
}

Config::File Config::diskFile() { return diskFile(path()); }

Config::File Config::diskFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        remember(file, std::nullopt);
        return File{File::Kind::absent, Json::object(), {}};
    }
    // Only a regular file of sensible size is read: a FIFO or device in its
    // place would hang every command, a huge file exhaust memory.
    auto read = platform::readRegularFile(file);
    if (!read) return File{File::Kind::unreadable, Json::object(), read.reason};
    const std::string& bytes = *read.bytes;
    if (isBlankText(bytes)) {
        remember(file, Json::object());
        return File{File::Kind::parsed, Json::object(), {}};
    }
    // Copying and writing a value recurse through its nesting; a hand-edited file nested absurdly
    // deep is refused rather than allowed to exhaust the stack.
    if (platform::nestedDeeperThan(bytes))
        return File{File::Kind::unreadable, Json::object(), "it is nested too deeply"};
    Json parsed;
    try {
        parsed = Json::parse(bytes);
    } catch (const Json::exception& e) {
        // Not only syntax: a number too large to hold fails here as well.
        return File{File::Kind::unreadable, Json::object(), parseFailure(e.what())};
    }
    if (!parsed.is_object()) return File{File::Kind::unreadable, Json::object(), "it is not a JSON object"};
    remember(file, parsed);
    return File{File::Kind::parsed, std::move(parsed), {}};
}

Config::Object Config::load() {
    File f = file();
    switch (f.kind) {
        case File::Kind::parsed:
            return std::move(f.object);
        case File::Kind::absent:
            return std::nullopt;
        case File::Kind::unreadable:
            break;
    }
    const fs::path file = path();
    auto last = rememberedReading(file);
    if (last) {
        config_text::warn("warning: " + file.string() + " is not valid JSON (" + f.reason +
                          ") \u2014 going on with the settings last read from it");
        if (const auto changes = pendingFor(standardized(file)); !changes.empty()) {
            nlohmann::json object = last->value_or(Json::object());
            applyPending(object, changes);
            return object;
        }
        return *last;
    }
    config_text::warn("warning: " + file.string() + " is not valid JSON (" + f.reason + ") \u2014 using defaults");
    return std::nullopt;
}

bool Config::settingsUnknown() {
    File f = file();
    return f.kind == File::Kind::unreadable && !rememberedReading(path());
}

// ----- Writing --------------------------------------------------------------

namespace {

std::string dotted(const std::vector<std::string>& keyPath) {
    std::string key;
    for (const auto& part : keyPath) key += (key.empty() ? "" : ".") + part;
    return key;
}

void applyPending(nlohmann::json& object, const std::vector<PendingChanges::Change>& changes) {
    if (!object.is_object()) object = nlohmann::json::object();
    for (const auto& c : changes) apply(object, c.path, 0, c.value);
}

// A change kept for later could not be written after all.
void notSaved(const fs::path& file, const std::vector<PendingChanges::Change>& changes, const std::string& why) {
    std::string keys;
    for (const auto& c : changes) keys += (keys.empty() ? "\"" : ", \"") + dotted(c.path) + "\"";
    config_text::warn("couldn't write " + file.string() + ": " + why + "; " + keys + " not saved");
    postUserNotice({localised("Vesk \u2014 a setting was not saved", "Vesky \u2014 настройка не сохранена"),
                    localised(keys + " not saved: " + why + ". Change it again once the settings file can be written.",
                              keys + " не сохранено: " + why + ". Измените ещё раз, когда файл настроек можно будет записать."),
                    std::nullopt, "scribwell.config.notSaved"});
}

// Writes `changes` into the file under its lock, which is held. What became
// of them: written (or the file held them already), or why not.
std::optional<std::string> writeUnderLock(const fs::path& file, const std::vector<PendingChanges::Change>& changes, bool& written) {
    written = false;
    Config::File f = Config::diskFile(file);
    nlohmann::json object = nlohmann::json::object();
    switch (f.kind) {
        case Config::File::Kind::unreadable: return "it can't be read (" + f.reason + ")";
        case Config::File::Kind::absent: break;
        case Config::File::Kind::parsed: object = std::move(f.object); break;
    }
    applyPending(object, changes);
    switch (writeWhole(object, file)) {
        case WriteResult::written: written = true; return std::nullopt;
        case WriteResult::unchanged: return std::nullopt;
        case WriteResult::failed: return std::string("the disk refused it");
    }
    return std::nullopt;
}

// The writer of the changes kept: off the thread that made them, it waits
// for the lock as long as it takes (a last while when the process ends),
// then writes every change kept for the file at once.
void writePending() {
    // The change is the user's, not the task's that made it: only the end
    // of the process asks the writer to stop.
    platform::CancellationScope userChange{std::stop_token()};
    platform::DetachedWork::start([](std::stop_token stop) {
        auto& p = pendingChanges();
        for (;;) {
            std::vector<PendingChanges::Change> batch;
            {
                std::lock_guard guard(p.lock);
                if (p.changes.empty()) {
                    p.writing = false;
                    p.settled.notify_all();
                    return;
                }
                for (const auto& c : p.changes)
                    if (c.file == p.changes.front().file) batch.push_back(c);
            }
            const fs::path file = batch.front().file;
            const fs::path lockFile = file.parent_path() / "config.lock";
            std::optional<std::string> failure;
            try {
                std::optional<platform::FileLock> held;
                try {
                    held.emplace(platform::FileLock::onFile(lockFile, platform::LockWait::forever(stop)));
                } catch (const platform::CancelledError&) {
                    // The process ends: one last wait, bounded.
                    held.emplace(platform::FileLock::onFile(lockFile, platform::LockWait::atMost(std::chrono::seconds(5))));
                }
                bool written = false;
                failure = writeUnderLock(file, batch, written);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (failure) notSaved(file, batch, *failure);
            std::lock_guard guard(p.lock);
            std::erase_if(p.changes, [&](const PendingChanges::Change& c) {
                return std::any_of(batch.begin(), batch.end(), [&](const auto& b) { return b.serial == c.serial; });
            });
        }
    });
}

}  // namespace

bool Config::pendingChangesWritten(std::chrono::milliseconds limit) {
    auto& p = pendingChanges();
    std::unique_lock guard(p.lock);
    return p.settled.wait_for(guard, limit, [&] { return p.changes.empty(); });
}

bool Config::update(const std::vector<std::string>& keyPath, const std::optional<Json>& value) {
    if (keyPath.empty()) return false;
    if (value && !serialisable(*value)) return false;
    // The settings window, the wizard and the command line may each change
    // the file at the same moment: reading, changing and writing happen
    // under the lock beside the file, so no change overwrites another. A
    // window calls this on its own thread, so the wait for another holder is
    // short: a change that can't get the lock in time is kept and written
    // by a thread of its own once the lock is free, after every change kept
    // before it.
    const std::string file = standardized(path());
    auto keep = [&] {
        auto& p = pendingChanges();
        {
            std::lock_guard guard(p.lock);
            p.changes.push_back({file, keyPath, value, ++p.serial});
            if (std::exchange(p.writing, true)) {
                NotificationCenter::defaultCenter().post(didChange);
                return true;
            }
        }
        writePending();
        NotificationCenter::defaultCenter().post(didChange);
        return true;
    };
    if (!pendingFor(file).empty()) return keep();
    std::optional<platform::FileLock> writing;
    try {
        platform::createDirectories(configDir(), platform::privateFolderMode);
        writing.emplace(platform::FileLock::onFile(configDir() / "config.lock", platform::LockWait::atMost(lockWaitLimit)));
    } catch (const platform::LockTimeout&) {
        return keep();
    } catch (const std::exception& e) {
        config_text::warn("couldn't write " + path().string() + ": " + e.what());
        return false;
    }
    File f = diskFile();
    Json object = Json::object();
    switch (f.kind) {
        case File::Kind::unreadable:
            config_text::warn("not changing " + path().string() + ": it can't be read (" + f.reason +
                              "), and writing it now would replace everything in it");
            return false;
        case File::Kind::absent:
            break;
        case File::Kind::parsed:
            object = std::move(f.object);
            break;
    }
    apply(object, keyPath, 0, value);
    const WriteResult result = writeWhole(object, path());
    // Observers may change a setting in turn: they find the lock free.
    writing.reset();
    switch (result) {
        case WriteResult::written:
            NotificationCenter::defaultCenter().post(didChange);
            return true;
        case WriteResult::unchanged:
            return true;
        case WriteResult::failed:
            return false;
    }
    return false;
}

// ----- Paths ----------------------------------------------------------------

fs::path Config::expandedPath(const std::string& s, bool isDirectory) {
    const fs::path home = Home::current().url;
    fs::path result;
    if (s == "~") {
        result = home;
    } else if (s.rfind("~/", 0) == 0) {
        // The rest is one relative path below the home folder, even when it starts with more slashes.
        const auto rest = s.find_first_not_of('/', 2);
        result = rest == std::string::npos ? home : home / s.substr(rest);
    } else if (!s.empty() && s[0] == '~') {
        // "~user" or "~user/rest": that user's home folder; an unknown user leaves the text as it is.
        size_t slash = s.find('/');
        std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        result = s;
        if (auto userHome = platform::homeOfUser(user)) {
            std::string expanded = userHome->string();
            if (slash != std::string::npos) expanded += s.substr(slash);
            result = expanded;
        }
    } else {
        result = s;
    }
    if (result.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (!ec) result = cwd / result;
    }
    (void)isDirectory;  // folders and files are both plain paths here
    // "~/" and "" name the folder itself, without a trailing separator.
    std::string text = result.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<fs::path> Config::recordingsDir() {
    auto configured = text(Key::recordingsDir, load());
    if (!configured) return std::nullopt;
    return expandedPath(*configured, true);
}

fs::path Config::resolveRoot(const std::optional<std::string>& cliOverride) {
    if (cliOverride) return expandedPath(*cliOverride, true);
    if (auto configured = recordingsDir()) return *configured;
    return defaultRoot();
}

// ----- Getters --------------------------------------------------------------

std::optional<Config::Json> Config::value(Key key, const Object& in) { return value(keyPath(key), in); }

std::optional<Config::Json> Config::value(const std::vector<std::string>& path, const Object& in) {
    if (!in) return std::nullopt;
    const Json* current = &*in;
    for (const auto& component : path) {
        if (!current->is_object()) return std::nullopt;
        auto it = current->find(component);
        if (it == current->end()) return std::nullopt;
        current = &*it;
    }
    return *current;
}

std::optional<bool> Config::flagValue(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        double d = v.get<double>();
        if (d == 0) return false;
        if (d == 1) return true;
    }
    return std::nullopt;
}

std::optional<double> Config::numberValue(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

std::optional<std::vector<std::string>> Config::listValue(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        items.push_back(e.get<std::string>());
    }
    return items;
}

std::optional<std::string> Config::text(Key key, const Object& in) {
    auto v = value(key, in);
    if (!v || !v->is_string()) return std::nullopt;
    std::string s = v->get<std::string>();
    if (isBlankText(s)) return std::nullopt;
    return s;
}

bool Config::flag(Key key, const Object& in) {
    if (auto v = value(key, in))
        if (auto f = flagValue(*v)) return *f;
    auto d = SettingsSchema::valueDefault(rawValue(key));
    return d && d->kind == SettingsSchema::ValueDefault::Case::flag ? d->flag : false;
}

double Config::number(Key key, const Object& in) {
    if (auto v = value(key, in))
        if (auto n = numberValue(*v)) return *n;
    auto d = SettingsSchema::valueDefault(rawValue(key));
    return d && d->kind == SettingsSchema::ValueDefault::Case::number ? d->number : 0;
}

std::string Config::textOrDefault(Key key, const Object& in) {
    if (auto t = text(key, in)) return *t;
    auto d = SettingsSchema::valueDefault(rawValue(key));
    return d && d->kind == SettingsSchema::ValueDefault::Case::string ? d->string : std::string();
}

}  // namespace scribwell
