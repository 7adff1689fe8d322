#pragma once
// "meta.json", the session record: one JSON object whose keys are what the
// program has learnt about a session. Every stage reads single keys and
// amends the record through here; amendments run under the folder's
// SessionLock and replace the file atomically, so no key another stage wrote
// is ever lost and no reader sees a torn record.
//
// Only the record of a meeting of this program's (OurMeeting) is amended:
// the folder is opened once under its own name (never through a link
// there), judged, and the record read and replaced through that folder
// alone. An act that already holds the folder it judged amends through it,
// wherever that folder has gone meanwhile.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {

class SessionState {
public:
    class StateError : public std::runtime_error {
    public:
        enum class Kind { unreadable, unwritable };
        static StateError unreadable(const std::filesystem::path& file);
        static StateError unwritable(const std::filesystem::path& file, const std::string& underlying);

        Kind kind() const { return kind_; }
        const std::filesystem::path& file() const { return file_; }
        const std::string& underlying() const { return underlying_; }

    private:
        StateError(Kind kind, std::filesystem::path file, std::string underlying, const std::string& text)
            : std::runtime_error(text), kind_(kind), file_(std::move(file)), underlying_(std::move(underlying)) {}
        Kind kind_;
        std::filesystem::path file_;
        std::string underlying_;
    };

    // Key to new value; nothing removes the key.
    using Changes = std::map<std::string, std::optional<nlohmann::json>>;

    static std::filesystem::path recordFile(const std::filesystem::path& dir) { return dir / "meta.json"; }

    // The value stored under `key`, or nothing when the record is missing,
    // unreadable, not an object or lacks the key. Takes no lock.
    static std::optional<nlohmann::json> value(const std::filesystem::path& dir, const std::string& key);

    // The whole record, or nothing when it is missing, unreadable or not an object.
    static std::optional<nlohmann::json> record(const std::filesystem::path& dir);
    static std::optional<nlohmann::json> record(const platform::OpenFolder& folder);

    // Applies `changes` to an existing record under the folder's lock, in a
    // meeting's folder already open and judged (OurMeeting::folder()),
    // wherever it has gone. Never creates a record. Throws StateError. There
    // is no form by path: a record is written only in a meeting the program
    // judged, never in whatever stands under a name.
    static void amend(const platform::OpenFolder& folder, const Changes& changes);

    // As amend, but logs a failure to the session log and returns false.
    static bool update(const platform::OpenFolder& folder, const Changes& changes);
};

}  // namespace scribwell
