/*
 * Keeps what setup has to remember in one JSON object file: the completed version, a postponement,
 * a reminder and when system audio was last heard. Each call reads the file anew, and a missing or
 * malformed file counts as no state. Changes are merged over what is there, so keys a call doesn't
 * name survive. Failed writes are not reported to callers.
 */
#include "scribwell/core/Setup/SetupState.h"

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Config.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
std::optional<json> readObject(const fs::path& at) {
    auto text = platform::readFile(at);
    if (!text) return std::nullopt;
    auto parsed = platform::parseJson(*text);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The form YYYY-MM-DDThh:mm:ssZ has 20 characters; a fraction of a second or a numeric offset is
// turned down.
std::optional<SystemTime> dateValue(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    // Only the whole-second UTC form this file is written in.
    if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
    return parseIsoDate(text);
}

// The text is made in full before the disk is touched, so an object that can't be serialised
// leaves the old file as it was.
bool writeObject(const fs::path& at, const json& object) {
    std::string text;
    try {
        text = platform::jsonText(object);
    } catch (const std::exception&) {
        return false;
    }
    // An error here can be ignored, because the write below fails if the folder is missing.
    std::error_code ignored;
    fs::create_directories(at.parent_path(), ignored);
    try {
        platform::writeFileAtomically(at, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Merges top-level keys only. An unreadable file is replaced by one that holds just the changes.
void merge(const fs::path& at, const json& changes) {
    json object = readObject(at).value_or(json::object());
    for (auto it = changes.begin(); it != changes.end(); ++it) object[it.key()] = it.value();
    writeObject(at, object);
}
}  // namespace

fs::path SetupState::path() { return Config::configDir() / "setup.json"; }

std::optional<long long> SetupState::completedVersion(const fs::path& at) {
    auto object = readObject(at);
    if (!object) return std::nullopt;
    auto it = object->find("version");
    if (it == object->end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double v = it->get<double>();
        // A whole number stored as a float still counts: 1.0 gives 1, while 1.5 gives none.
        if (v == static_cast<double>(static_cast<long long>(v))) return static_cast<long long>(v);
    }
    return std::nullopt;
}

// Completion outranks everything else. Without a readable postponement setup opens; with one, it
// opens again after 86400 seconds, unless a reminder is noted.
bool SetupState::opensAtLaunch(SystemTime now, const fs::path& at) {
    if (auto version = completedVersion(at); version && *version > 0) return false;
    auto object = readObject(at);
    if (!object) return true;
    auto postponed = dateValue(*object, "postponed_at");
    if (!postponed) return true;
    // Only the key's presence matters. postpone() leaves it in place, so postponing again doesn't
    // bring a second reminder.
    if (object->contains("reminded_at")) return false;
    return now - *postponed >= std::chrono::seconds(86400);
}

void SetupState::markRemindedIfPostponed(SystemTime now, const fs::path& at) {
    auto object = readObject(at);
    // A reminder noted without a postponement would use up the one that a later postponement is
    // due.
    if (!object || !object->contains("postponed_at")) return;
    merge(at, {{"reminded_at", isoDateText(now)}});
}

void SetupState::postpone(SystemTime now, const fs::path& at) { merge(at, {{"postponed_at", isoDateText(now)}}); }

bool SetupState::markCompleted(const fs::path& at) {
    // Read before the merge, which overwrites the version. The result tells a first completion
    // from a repeat, and a stored version below 1 counts as not completed.
    auto before = completedVersion(at);
    merge(at, {{"version", currentVersion}, {"completed_at", isoDateNow()}});
    return !before || *before < 1;
}

// Forgets completion, postponement and reminder but keeps the time system audio was heard; with no
// such time, the whole file goes.
void SetupState::reset(const fs::path& at) {
    auto object = readObject(at);
    if (object && object->contains("system_audio_heard_at")) {
        json kept = json::object();
        kept["system_audio_heard_at"] = (*object)["system_audio_heard_at"];
        std::string text;
        bool serialised = true;
        try {
            text = platform::jsonText(kept);
        } catch (const std::exception&) {
            serialised = false;
        }
        if (serialised) {
            try {
                platform::writeFileAtomically(at, text);
            } catch (const std::exception&) {
            }
            return;
        }
    }
    std::error_code ignored;
    fs::remove(at, ignored);
}

std::optional<SystemTime> SetupState::systemAudioHeardAt(const fs::path& at) {
    auto object = readObject(at);
    if (!object) return std::nullopt;
    return dateValue(*object, "system_audio_heard_at");
}

void SetupState::rememberSystemAudioHeard(SystemTime now, const fs::path& at) {
    merge(at, {{"system_audio_heard_at", isoDateText(now)}});
}

}  // namespace scribwell
