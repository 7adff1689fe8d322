#pragma once
// The state a meeting folder is in, as the folder itself says it: its record
// "meta.json" once that parses as a JSON object, and otherwise its recording
// manifest, with the owner and the phase it names (RecordingManifest). A
// folder with neither is not the program's, whatever its files are called:
// no one finishes, lists or changes it. The one vocabulary every reader of
// the recordings root speaks: the recovery, the meeting library, MCP, the
// sessions command, the check for recordings under way. Only reads, through
// the folder handle: nothing in the folder is followed out of it or waited
// on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

struct FolderState {
    enum class Kind {
        none,         // no meeting: neither a record nor a manifest (a folder of the user's own)
        finished,     // its record parses
        recording,    // its owner runs, and records or closes the tracks of its stop
        waiting,      // its owner runs; the stop is over and its record waits for room on the disk
        interrupted,  // its manifest names no owner that runs, and no record parses: recovery finishes it
        damaged,      // no manifest, and a record that can't be read or doesn't parse
        unreadable,   // the folder can't be looked into (another user's, say)
    };
    // "none", "finished", "recording", "waiting", "interrupted", "damaged", "unreadable".
    static const char* rawValue(Kind kind);

    // The record's name.
    static constexpr const char* recordName = "meta.json";

    Kind kind = Kind::none;
    // The manifest, when one parses.
    std::optional<nlohmann::json> manifest;
    // Why, for a person: what is wrong with the record (damaged), what keeps
    // the folder closed (unreadable), or that the manifest of an interrupted
    // recording doesn't parse either.
    std::string reason;

    // The folder `name` beneath `root` (a link out of the root is no meeting).
    static FolderState of(const platform::OpenFolder& root, std::string_view name);
    static FolderState of(const std::filesystem::path& dir);

    // What stands under the record's name: nothing, a record (a regular
    // file beneath the folder that parses as a JSON object), or something
    // that is no record: an empty or cut file, JSON of another shape, a
    // named pipe, a device, a folder, a link, a file far too large, or one
    // that can't be read. `why` says which, for the last.
    enum class Record { absent, trusted, untrusted };
    static Record recordIn(const platform::OpenFolder& folder, std::string* why = nullptr);

    // Whether an error opening a folder of the root means one that is there
    // but can't be looked into, rather than no folder (or a link that leads
    // out of the root).
    static bool keepsItClosed(int errorNumber);

private:
    static FolderState of(const platform::OpenFolder& folder);
};

}  // namespace scribwell
