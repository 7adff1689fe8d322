#pragma once
// The state a folder of the recordings root is in, as the folder itself says
// it: its record "meta.json" once that parses as a JSON object, and
// otherwise its recording manifest, with the owner and the phase it names
// (RecordingManifest). The one vocabulary every view of the recordings root
// speaks: the recovery, the meeting library, MCP, the sessions command, the
// check for recordings under way. A view lists every folder with a record,
// the user's own among them (`ours` tells); only a meeting of ours
// (OurMeeting) is ever finished or changed. Only reads, through the folder
// handle: nothing in the folder is followed out of it or waited on, and a
// folder reached through a link is none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

struct FolderState {
    enum class Kind {
        none,         // neither a record nor a manifest (a folder of the user's own, a link)
        finished,     // its record is a JSON object (one of ours, or the user's own: see `ours`)
        recording,    // its owner runs, and records or closes the tracks of its stop
        waiting,      // its owner runs; the stop is over and its record (and audio held in memory) waits for room on the disk
        interrupted,  // its manifest names no owner that runs, and no record of ours is there: recovery finishes it
        damaged,      // no manifest, and something under the record's name that is no JSON object or can't be read
        unreadable,   // the folder can't be looked into (another user's, say)
        starting,     // its owner runs, and a full disk keeps its manifest out: its audio waits in memory (BeginningFolder)
    };
    // "none", "finished", "recording", "waiting", "interrupted", "damaged",
    // "unreadable"; a start that waits for room is "waiting" too.
    static const char* rawValue(Kind kind);

    // The record's name.
    static constexpr const char* recordName = "meta.json";

    Kind kind = Kind::none;
    // Whether the folder is a meeting of ours (OurMeeting): its manifest, or
    // a record of the program's. A finished folder that is not holds a
    // record of the user's own: listed, and left as it is.
    bool ours = false;
    // The manifest, when one parses.
    std::optional<nlohmann::json> manifest;
    // Why, for a person: what is wrong with the record (damaged), what keeps
    // the folder closed (unreadable), that the manifest of an interrupted
    // recording doesn't parse either, or what a meeting waits for when it
    // is not room (waiting: a disk that turned read-only).
    std::string reason;

    // The folder of the entry `name` of `root` (a link there is no meeting,
    // wherever it leads).
    static FolderState of(const platform::OpenFolder& root, std::string_view name);
    // The folder at `dir` (none when `dir` itself is a link).
    static FolderState of(const std::filesystem::path& dir);

    // What stands under the record's name: nothing, a record of the
    // program's (a regular file beneath the folder that parses as one,
    // OurMeeting::isRecord), a JSON object that is not (the user's own),
    // something that is no record at all (an empty or cut file, JSON of
    // another shape, a named pipe, a device, a folder, a link, a file far
    // too large), or a regular file that can't be read, which may be one.
    // `why` says which, for the last three.
    enum class Record { absent, trusted, foreign, untrusted, unreadable };
    static Record recordIn(const platform::OpenFolder& folder, std::string* why = nullptr);

    // Whether an error opening a folder of the root means one that is there
    // but can't be looked into, rather than no folder (or a link that leads
    // out of the root).
    static bool keepsItClosed(int errorNumber);

private:
    static FolderState of(const platform::OpenFolder& folder);
};

}  // namespace scribwell
