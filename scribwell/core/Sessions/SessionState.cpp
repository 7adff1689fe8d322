#include "scribwell/core/Sessions/SessionState.h"

#include "platform/fs/AtomicFile.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"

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

void SessionState::amend(const fs::path& dir, const Changes& changes) {
    fs::path file = recordFile(dir);
    auto amendRecord = [&] {
        auto object = record(dir);
        if (!object) throw StateError::unreadable(file);
        for (const auto& [key, change] : changes) {
            if (change)
                (*object)[key] = *change;
            else
                object->erase(key);
        }
        std::string text;
        try {
            // Strict: a value with text that is not UTF-8 fails the amendment
            // instead of being stored altered.
            text = object->dump(2, ' ', false, json::error_handler_t::strict) + "\n";
        } catch (const std::exception& e) {
            throw StateError::unwritable(file, e.what());
        }
        platform::AtomicWriteOptions options;
        options.createParents = std::nullopt;
        try {
            platform::writeAtomicallyBeneath(file.parent_path(), file.filename().string(), text, options);
        } catch (const std::exception& e) {
            throw StateError::unwritable(file, e.what());
        }
    };
    try {
        SessionLock::holding(dir, amendRecord);
    } catch (const platform::FileError& e) {
        // The folder's lock was refused: nothing was changed.
        throw StateError::unwritable(file, e.what());
    }
}

bool SessionState::update(const fs::path& dir, const Changes& changes) {
    try {
        amend(dir, changes);
        return true;
    } catch (const StateError& error) {
        std::string keys;
        for (const auto& [key, change] : changes) {  // a std::map is already in ascending order
            if (!keys.empty()) keys += ", ";
            keys += key;
        }
        appendSessionLog("couldn't record " + keys + " in meta.json: " + error.what(), dir);
        return false;
    }
}

}  // namespace scribwell
