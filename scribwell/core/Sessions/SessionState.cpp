/*
 * Reads and amends the JSON object in "meta.json". Readers take no lock and turn a failure into an
 * empty result. A change runs from update through amend and holdingFolder to amendIn, which reads
 * the record, merges the changes and writes the whole file back while the folder's lock is held.
 * Failures travel as StateError up to update, which logs them and returns false.
 */
#include "scribwell/core/Sessions/SessionState.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {
namespace fs = std::filesystem;
using nlohmann::json;

SessionState::StateError SessionState::StateError::unreadable(const fs::path& file) {
    return StateError(Kind::unreadable, file, {}, "can't read " + file.string());
}

SessionState::StateError SessionState::StateError::unwritable(const fs::path& file, const std::string& underlying) {
    return StateError(Kind::unwritable, file, underlying, "can't write " + file.string() + ": " + underlying);
}

std::optional<json> SessionState::record(const fs::path& dir) {
    auto bytes = platform::readFileBeneath(dir, "meta.json");
    if (!bytes) return std::nullopt;
    auto parsed = platform::parseJson(*bytes);
    // Covers text that did not parse as well: a discarded value is not an object.
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<json> SessionState::record(const platform::OpenFolder& folder) {
    auto read = folder.read("meta.json");
    if (!read) return std::nullopt;
    auto parsed = platform::parseJson(*read.bytes);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<json> SessionState::value(const fs::path& dir, const std::string& key) {
    auto object = record(dir);
    if (!object) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end()) return std::nullopt;
    return *it;
}

namespace {
// Amends the record in `folder`; the caller holds the folder's lock.
void amendIn(const platform::OpenFolder& folder, const SessionState::Changes& changes) {
    const fs::path file = SessionState::recordFile(folder.path());
    // Read while the lock is held: a copy taken earlier could miss another stage's amendment and
    // overwrite it.
    auto object = SessionState::record(folder);
    // Stopping here keeps a missing or damaged record from being replaced by an object that holds
    // only the changed keys.
    if (!object) throw SessionState::StateError::unreadable(file);
    for (const auto& [key, change] : changes) {
        // With {"a": 1, "b": 2}, a change of a to nothing and of b to 3 leaves {"b": 3}; erasing a
        // key that is absent does nothing.
        if (change)
            (*object)[key] = *change;
        else
            object->erase(key);
    }
    // Built in full before the write starts, so a value that can't be encoded leaves the old file
    // as it was.
    std::string text;
    try {
        // Strict: a value with text that is not UTF-8 fails the amendment
        // instead of being stored altered.
        text = object->dump(2, ' ', false, json::error_handler_t::strict) + "\n";
    } catch (const std::exception& e) {
        throw SessionState::StateError::unwritable(file, e.what());
    }
    platform::AtomicWriteOptions options;
    options.createParents = std::nullopt;
    try {
        folder.writeAtomically(file.filename().string(), text, options);
    } catch (const std::exception& e) {
        throw SessionState::StateError::unwritable(file, e.what());
    }
}

template <class Folder, class Body>
void holdingFolder(const Folder& dir, const fs::path& file, Body&& body) {
    try {
        // amendIn reports its write failures as StateError, which is no FileError and so passes
        // the catch below unchanged.
        SessionLock::holding(dir, body);
    } catch (const platform::FileError& e) {
        // The folder's lock was refused: nothing was changed.
        throw SessionState::StateError::unwritable(file, e.what());
    }
}
}  // namespace

void SessionState::amend(const platform::OpenFolder& folder, const Changes& changes) {
    const fs::path file = recordFile(folder.path());
    // A folder that isn't open is refused before its lock is asked for.
    if (!folder) throw StateError::unreadable(file);
    holdingFolder(folder, file, [&] { amendIn(folder, changes); });
}

namespace {
std::string keysOf(const SessionState::Changes& changes) {
    std::string keys;
    for (const auto& [key, change] : changes) {  // a std::map is already in ascending order
        if (!keys.empty()) keys += ", ";
        keys += key;
    }
    return keys;
}
}  // namespace

bool SessionState::update(const platform::OpenFolder& folder, const Changes& changes) {
    // Only StateError becomes false; any other exception still reaches the caller.
    try {
        amend(folder, changes);
        return true;
    } catch (const StateError& error) {
        appendSessionLog("couldn't record " + keysOf(changes) + " in meta.json: " + error.what(), folder);
        return false;
    }
}

}  // namespace scribwell
