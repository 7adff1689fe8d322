#pragma once
// A track's held frames: the sidecar ("<track>.pending") that a track writer
// leaves beside its track when its last frames could not reach the track (the
// disk was full when the recording stopped). Until they are folded in the
// track is not whole, so nothing archives, transcribes or deletes it; they go
// in at the next chance (room on the disk again, the next start's recovery,
// before transcription or the archive), and the record says which.
//
// The record keeps, under "held_frames", one entry per track key ("mic",
// "system") whose frames waited:
//   {"state": "waiting", "since": <date>}
//   {"state": "folded", "since": <date>, "folded_at": <date>, "chance": <chance>}
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

class HeldFrames {
public:
    static constexpr const char* recordKey = "held_frames";

    // Where the frames went in.
    enum class Chance { spaceReturned, recovery, beforeTranscription, beforeArchive };
    static const char* rawValue(Chance chance);

    // The keys of `files` (a record's "files") whose track has frames waiting
    // beside it, in key order. A sidecar whose track is gone waits for nothing.
    static std::vector<std::string> waiting(const platform::OpenFolder& folder, const nlohmann::json& files);

    // Puts every waiting sidecar of `files` into its track, and a CAF track's
    // header right after it; the keys whose frames still wait (no room).
    // Every file it touches is the open folder's.
    static std::vector<std::string> foldTracks(const platform::OpenFolder& folder, const nlohmann::json& files);

    // The "held_frames" of `record` brought up to date: keys of `stillWaiting`
    // waiting (since `now` when new), and with a `chance`, earlier waiting
    // entries that no longer wait folded at it. Nothing when the record
    // needs no such key.
    static std::optional<nlohmann::json> noted(const nlohmann::json& record, const std::vector<std::string>& stillWaiting,
                                               std::chrono::system_clock::time_point now, std::optional<Chance> chance = std::nullopt);

    // A finished session (one with its record): folds what waits, under the
    // folder's lock, and says in the record and the session log what became
    // of it. True when no track has frames waiting any more. Only in a
    // meeting of ours (OurMeeting), opened under its own name (never through
    // a link there) and judged under the lock; every file read or written
    // after is that folder's. Any other folder has nothing of ours waiting.
    static bool fold(const std::filesystem::path& dir, Chance chance);
    // The same in a meeting's folder already open and judged, wherever it
    // has gone meanwhile.
    static bool fold(const platform::OpenFolder& folder, Chance chance);

    // The session folders of `root` whose record says frames wait.
    static std::vector<std::filesystem::path> waitingIn(const std::filesystem::path& root);

private:
    static bool foldIn(const platform::OpenFolder& folder, Chance chance);
};

}  // namespace scribwell
