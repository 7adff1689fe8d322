#pragma once
// Whether a folder is a meeting of this program: the one rule by which every
// look through the recordings root (the recovery, the inventory and the
// listings made from it, the transcription queue, held frames, the archive,
// the sweeps, the meeting library, MCP, the commands) tells the program's
// folders from the user's own.
//
// A folder is a meeting of ours when it holds the program's manifest
// (".recording.json", a regular file: a recording under way, stopping, or
// cut off) or a record "meta.json" that is the program's: a regular file
// beneath the folder holding a JSON object with the keys every record the
// program has ever written carries, "started" (a date-time) and "files"
// (an object naming the audio). Any other folder is the user's, whatever
// its files are called: it is never written, moved, deleted, queued or told
// of. An entry of the root that is a symbolic link is no meeting wherever it
// leads: no scan follows a link, out of the root or to a second name of a
// folder in it.
//
// An OurMeeting is also what every act on a meeting takes (reading its
// tracks, archiving, removing, firing its hook, its log, its record): it is
// made only by the judgement, holds the folder judged open, and reaches that
// folder wherever it goes meanwhile, never what comes to stand under its
// old name. Held from the claim to the last write, it keeps a folder the
// user put under the name, even one holding a copy of the record, out of
// every act.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

class OurMeeting {
public:
    // The judgement that makes one: the folder, already open, when it is a
    // meeting of ours (taken over then); nothing, and the folder left as it
    // was, otherwise.
    static std::optional<OurMeeting> judge(platform::OpenFolder&& folder);
    // The folder at `dir`, its own name never followed as a link.
    static std::optional<OurMeeting> judge(const std::filesystem::path& dir);
    // The root's entry `name` itself.
    static std::optional<OurMeeting> judge(const platform::OpenFolder& root, std::string_view name);

    // The folder judged, for its files.
    const platform::OpenFolder& folder() const { return *folder_; }
    // The name it was judged under: for queues, notices and logs of the
    // program, never to reach its files again.
    const std::filesystem::path& path() const { return folder_->path(); }
    // A path that reaches the folder judged wherever it has gone, for a
    // library or a process of the program's own that takes a path.
    std::filesystem::path reachedThrough() const { return folder_->reachedThrough(); }
    // Where the folder judged stands now, for telling a person or a
    // command of the user's: its present name when the system can tell it
    // and that name still leads to it, `reachedThrough()` otherwise.
    std::filesystem::path whereNow() const;

    // Whether a parsed "meta.json" is a record of this program's.
    static bool isRecord(const nlohmann::json& record);

    // The folder of the root's entry `name` itself, to be judged: not open
    // (ELOOP) when the entry is a link, wherever it leads, nor (ENOTDIR)
    // when it is no folder.
    static platform::OpenFolder open(const platform::OpenFolder& root, std::string_view name);
    // The folder at `dir`, a meeting's path: the same, its own name never
    // followed as a link (the folders above it are the program's choice).
    static platform::OpenFolder open(const std::filesystem::path& dir);

    // Whether the folder holds the program's manifest.
    static bool holdsManifest(const platform::OpenFolder& folder);
    // Whether it holds a record of this program's.
    static bool holdsRecord(const platform::OpenFolder& folder);

    // The rule: an open folder that holds the manifest or a record of ours.
    static bool is(const platform::OpenFolder& folder);
    static bool is(const platform::OpenFolder& root, std::string_view name);
    static bool is(const std::filesystem::path& dir);

private:
    explicit OurMeeting(platform::OpenFolder folder);
    std::shared_ptr<const platform::OpenFolder> folder_;
};

}  // namespace scribwell
