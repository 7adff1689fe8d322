#pragma once
// Every transcript a session folder ever had: the current one, the older
// ones archived under "transcripts/<sha-256 of their transcript.json>", and a
// pending request for a new one ("transcribe.requested"). Every transcript
// the pipeline produces is installed through `commit`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/Transcript.h"

namespace scribwell {

class TranscriptVersions {
public:
    struct Version {
        std::filesystem::path dir;
        std::string engine;
        std::string model;
        SystemTime createdAt;
        SessionInventory::Step state;
        bool isCurrent = false;
        bool isRequest = false;

        // "<engine display name> · <date or request state>".
        std::string title() const;
    };

    static constexpr const char* requestFileName = "transcribe.requested";
    static constexpr const char* archiveFolderName = "transcripts";

    // Archived versions oldest first, then the current one, then the request. Never throws.
    static std::vector<Version> read(const std::filesystem::path& dir);
    // Copies the current transcript with its names, summary and record into
    // the archive; nothing when there is no "transcript.json". Only in a
    // meeting of ours (OurMeeting), opened once under its own name (never
    // through a link there) and reached through that folder alone, whatever
    // comes to stand under its name meanwhile. Throws platform::FileError,
    // also for a folder that is no meeting of ours.
    static std::optional<std::filesystem::path> archiveCurrent(const std::filesystem::path& dir);
    // The same for a meeting's folder already open; it is judged again here.
    static std::optional<std::filesystem::path> archiveCurrent(const platform::OpenFolder& folder);
    // Installs a new transcript. With a pending request the old one is
    // archived first, and a failure after that puts every changed file back
    // byte for byte before the error passes on.
    // Only in a meeting of ours (OurMeeting), opened once under its own name
    // (never through a link there); every file is read, written and
    // removed through that folder. Throws platform::FileError, also for a
    // folder that is no meeting of ours.
    static void commit(const Transcript& transcript, const std::filesystem::path& dir);
    // The same in a meeting's folder already open; it is judged again here.
    static void commit(const Transcript& transcript, const platform::OpenFolder& folder);
    // What became of a pending request. Never throws.
    static SessionInventory::Step requestState(const std::filesystem::path& dir);
    // The same from the session's record as already read (nothing: unreadable).
    static SessionInventory::Step requestState(const std::optional<nlohmann::json>& record);
    // Whether a requested new transcript still waits its turn: the request
    // is there and its run has not given up. A request that gave up stands
    // in the way of nothing; asking again replaces it.
    static bool requestWaits(const std::filesystem::path& dir);

    // Parses a `created_at`: with or without fractional seconds; else the distant past.
    static SystemTime creationDate(const std::string& text);
    // Display name of an engine identifier.
    static std::string engineName(const std::string& engine);
    // Medium date and time in the current time zone, in the interface language's locale.
    static std::string mediumDateTime(SystemTime time);
};

}  // namespace scribwell
