/*
 * Looks for sidecars standing beside a session's tracks, gets them into the tracks and keeps the
 * session record in step. Both fold overloads take the session lock and end in foldIn, which
 * compares the waiting keys before and after foldTracks, logs the difference and passes the rest
 * to noted for the record's new entries. The folder itself decides what waits; the record follows
 * it and may lag behind. Only waitingIn goes by the record alone.
 */
#include "scribwell/core/Recording/HeldFrames.h"

#include <algorithm>

#include "platform/fs/Existence.h"
#include "platform/media/TrackFile.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {
namespace {

// The tracks of "files" by key, plain names of the folder only.
std::vector<std::pair<std::string, std::string>> tracksOf(const json& files) {
    // A files value that is no object gives no tracks, and an unusable entry is skipped without
    // stopping the others.
    std::vector<std::pair<std::string, std::string>> tracks;
    if (!files.is_object()) return tracks;
    for (const auto& [key, value] : files.items()) {
        if (!value.is_string()) continue;
        const auto name = value.get<std::string>();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        tracks.emplace_back(key, name);
    }
    return tracks;
}

// Whether the track `name` of the folder has frames waiting beside it:
// something is there under both names, as a look by path would say, but in
// that folder.
bool waitsBeside(const platform::OpenFolder& folder, const std::string& name) {
    const auto there = [&](const std::string& entry) { return static_cast<bool>(folder.targetStatusOf(entry)); };
    return there(platform::TrackFile::pendingPathFor(name).string()) && there(name);
}

// The type is checked first because value() throws on anything but an object; an entry without a
// state counts as not waiting.
bool isWaitingEntry(const json& entry) { return entry.is_object() && entry.value("state", "") == "waiting"; }

std::string trackName(const json& files, const std::string& key) {
    auto it = files.find(key);
    return it != files.end() && it->is_string() ? it->get<std::string>() : key;
}

}  // namespace

// These texts go into the record and the session log, so changing one leaves older records with
// the former word.
const char* HeldFrames::rawValue(Chance chance) {
    switch (chance) {
        case Chance::spaceReturned: return "space-returned";
        case Chance::recovery: return "recovery";
        case Chance::beforeTranscription: return "before-transcription";
        case Chance::beforeArchive: return "before-archive";
    }
    return "recovery";
}

std::vector<std::string> HeldFrames::waiting(const platform::OpenFolder& folder, const json& files) {
    std::vector<std::string> keys;
    for (const auto& [key, name] : tracksOf(files))
        if (waitsBeside(folder, name)) keys.push_back(key);
    return keys;
}

std::vector<std::string> HeldFrames::foldTracks(const platform::OpenFolder& folder, const json& files) {
    std::vector<std::string> keys;
    for (const auto& [key, name] : tracksOf(files)) {
        if (!waitsBeside(folder, name)) continue;
        // The sidecar goes only once the header counts the frames too: it is
        // what brings the next attempt when the disk refuses that write.
        std::function<bool()> header;
        // For other track types the function stays empty. A CAF header holds the sidecar back only
        // on "unwritten"; every other repair result lets it go.
        if (fs::path(name).extension() == ".caf")
            header = [&folder, &name] { return repairCafTrack(folder, name) != CafRepairResult::unwritten; };
        platform::TrackFile::recoverPending(folder, name, header);
        // Success is judged by looking at the folder again, not by what recoverPending returns.
        if (waitsBeside(folder, name)) keys.push_back(key);
    }
    return keys;
}

std::optional<json> HeldFrames::noted(const json& record, const std::vector<std::string>& stillWaiting,
                                      std::chrono::system_clock::time_point now, std::optional<Chance> chance) {
    json held = json::object();
    if (auto it = record.find(recordKey); it != record.end() && it->is_object()) held = *it;
    // Kept to tell at the end whether anything changed.
    const json before = held;
    for (auto& [key, entry] : held.items()) {
        // Without a chance no entry turns to folded. With recovery and nothing still waiting,
        // {"mic": waiting since T1} keeps its "since" T1 and gains "folded_at" and "recovery".
        if (!chance || !isWaitingEntry(entry) || std::find(stillWaiting.begin(), stillWaiting.end(), key) != stillWaiting.end())
            continue;
        entry["state"] = "folded";
        entry["folded_at"] = isoDateText(now);
        entry["chance"] = rawValue(*chance);
    }
    // An entry already waiting keeps its first "since". A missing key reads as null and gets a new
    // entry; a folded one that waits again is replaced whole, losing "folded_at" and "chance".
    for (const auto& key : stillWaiting)
        if (!isWaitingEntry(held.value(key, json()))) held[key] = {{"state", "waiting"}, {"since", isoDateText(now)}};
    // An unchanged result gives nothing, which spares foldIn a rewrite of the record.
    if (held == before || held.empty()) return std::nullopt;
    return held;
}

bool HeldFrames::fold(const fs::path& dir, Chance chance) {
    // Opened once, under its own name, and judged under its own lock;
    // everything after goes through the folder judged. No frames of ours wait
    // in a folder that is not our meeting.
    const auto folder = OurMeeting::open(dir);
    if (!folder) return true;
    return SessionLock::holding(folder, [&] { return OurMeeting::is(folder) ? foldIn(folder, chance) : true; });
}

bool HeldFrames::fold(const platform::OpenFolder& folder, Chance chance) {
    if (!folder) return true;
    return SessionLock::holding(folder, [&] { return foldIn(folder, chance); });
}

// Expects the caller to hold the session lock. Without a record it returns true before looking at
// any track.
bool HeldFrames::foldIn(const platform::OpenFolder& folder, Chance chance) {
    const auto record = SessionState::record(folder);
    if (!record) return true;
    const json files = record->value("files", json::object());
    const auto before = waiting(folder, files);
    // With nothing waiting the fold is skipped, but the record is still compared below, so an
    // entry left at "waiting" by an earlier failed write is corrected then.
    const auto still = before.empty() ? before : foldTracks(folder, files);
    for (const auto& key : before) {
        const std::string name = trackName(files, key);
        if (std::find(still.begin(), still.end(), key) == still.end())
            appendSessionLog("the frames held beside " + name + " are in the track now (" + rawValue(chance) + ")", folder);
    }
    if (auto held = noted(*record, still, std::chrono::system_clock::now(), chance)) {
        try {
            SessionState::amend(folder, {{recordKey, *held}});
        } catch (const std::exception& e) {
            // The tracks say what waits: the record catches up at the next fold.
            appendSessionLog(std::string("couldn't note the held frames in meta.json: ") + e.what(), folder);
        }
    }
    // Depends on the tracks alone: a record that couldn't be amended doesn't turn this false.
    return still.empty();
}

std::vector<fs::path> HeldFrames::waitingIn(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& dir : SessionInventory::sessionFolders(root)) {
        const auto held = SessionState::value(dir, recordKey);
        if (!held || !held->is_object()) continue;
        for (const auto& [key, entry] : held->items())
            if (isWaitingEntry(entry)) {
                found.push_back(dir);
                // One waiting entry is enough, and stopping here lists the folder once even when
                // both "mic" and "system" wait.
                break;
            }
    }
    return found;
}

}  // namespace scribwell
