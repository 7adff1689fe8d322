#include "scribwell/core/Recording/RecordingFinisher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/OwedArchive.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionSettings.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {
namespace {

constexpr const char* recordName = FolderState::recordName;
constexpr const char* manifestName = RecordingManifest::name;
constexpr const char* reserveName = RecordingManifest::reserveName;
constexpr const char* secondReserveName = RecordingManifest::secondReserveName;

// Moves whatever stands under the record's name and is no record aside
// ("meta.json.unreadable", "-2", ...), so that the recording's own record
// can take its place: 0, or why it could not be moved.
int moveUntrustedRecordAside(const platform::OpenFolder& folder, const std::string& why) {
    const auto moved = platform::moveAside(folder, recordName);
    if (moved) {
        std::cerr << "the " << recordName << " in " << folder.path().filename().string() << " is no record (" << why
                  << ") — moved it aside as " << moved.name << "\n";
        appendSessionLog(std::string("the ") + recordName + " here is no record (" + why + ") — moved it aside as " + moved.name,
                         folder);
    }
    return moved.errorNumber;
}

// The tracks of "files" by their key, in key order.
std::vector<std::pair<std::string, std::string>> trackEntries(const json& files) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Only names of files inside the folder: a damaged or forged manifest
    // must not lead recovery to inspect or repair files elsewhere.
    for (auto& [key, value] : files.items()) {
        if (!value.is_string()) continue;
        auto name = value.get<std::string>();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        entries.emplace_back(key, name);
    }
    return entries;
}

std::vector<std::string> trackNames(const json& files) {
    std::vector<std::string> names;
    for (auto& entry : trackEntries(files)) names.push_back(entry.second);
    return names;
}

// How long a track in the folder holds, in seconds; none when it can't be
// read or names no rate.
std::optional<double> trackSeconds(const platform::OpenFolder& folder, const std::string& name) {
    try {
        auto track = platform::TrackFile::openForReading(folder, name);
        const double rate = formatOf(*track).sampleRate;
        if (!(rate > 0)) return std::nullopt;
        return static_cast<double>(track->length()) / rate;
    } catch (const platform::TrackFileError&) {
        return std::nullopt;
    }
}

// How long the recording's audio runs: the track that ends last, each
// counted from its start offset. Nothing when no track can be read. The
// tracks' times would say when they were last touched, which may be long
// after their last sound reached them (a full disk, a stop that failed).
std::optional<double> audioSeconds(const platform::OpenFolder& folder, const json& files, const json& offsets) {
    std::optional<double> longest;
    for (const auto& [key, name] : trackEntries(files)) {
        const auto held = trackSeconds(folder, name);
        if (!held) continue;
        double seconds = *held;
        auto offset = offsets.find(key);
        if (offset != offsets.end() && offset->is_number_integer()) seconds += static_cast<double>(offset->get<int64_t>()) / 1000.0;
        longest = std::max(longest.value_or(0.0), seconds);
    }
    return longest;
}

// How long the capture may take to begin after the start: a recording's
// clock (the start to the tracks' last write) counts as its length only when
// it runs past the audio by no more than this.
constexpr double longestCaptureStart = 10.0;

// Seconds from the start (to the millisecond, when the manifest has it) to
// the tracks' last write.
std::optional<double> clockSeconds(const json& manifest, std::optional<std::chrono::system_clock::time_point> end) {
    auto it = manifest.find("started_epoch_ms");
    if (!end || it == manifest.end() || !it->is_number_integer()) return std::nullopt;
    const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(it->get<int64_t>()));
    return std::chrono::duration<double>(*end - start).count();
}

// The frames a track holds; nothing when it can't be read as audio.
std::optional<int64_t> framesIn(const platform::OpenFolder& folder, const std::string& track) {
    try {
        return platform::TrackFile::openForReading(folder, track)->length();
    } catch (const platform::TrackFileError&) {
        return std::nullopt;
    }
}

void removeManifest(const platform::OpenFolder& folder) {
    folder.remove(secondReserveName);
    folder.remove(reserveName);
    folder.remove(manifestName);
}

// Deletes a folder that holds nothing but the manifest, empty files and
// tracks without a frame (`frameless`); otherwise only its manifest. All
// through the folder judged to be the recording's, never its path again:
// its entries go one by one, and the folder itself only once it is empty
// (a removal of an empty folder takes nothing with it, whatever stands
// under its name by then).
void removeEmptySession(const platform::OpenFolder& folder, const std::set<std::string>& frameless) {
    // An unreadable listing keeps the folder; only the manifest goes.
    bool held = folder.listingError() != 0;
    for (const auto& entry : folder.entries()) {
        if (held) break;
        const auto status = folder.statusOf(entry.name);
        if (status.errorNumber == ENOENT) continue;  // gone since the listing (an unfinished write)
        const bool known = entry.name == manifestName || entry.name == reserveName || entry.name == secondReserveName ||
                           frameless.count(entry.name);
        if (!status.isRegularFile() || (!known && status.size > 0)) held = true;
    }
    if (held) {
        removeManifest(folder);
        return;
    }
    for (const auto& entry : folder.entries()) folder.remove(entry.name);
    RecordingFinisher::removeEmptyFolder(folder);
}

// Writes of the manifest or the record that their owner never finished
// (it ended during them) leave their temporary files; nothing writes these
// files of a folder whose owner is gone.
void removeUnfinishedWrites(const platform::OpenFolder& folder) {
    for (const auto& entry : folder.entries())
        if (entry.isFile() && (platform::isTemporaryOf(entry.name, manifestName) || platform::isTemporaryOf(entry.name, recordName)))
            folder.remove(entry.name);
}

// The record a recovery writes for a recording cut off while it recorded,
// rebuilt from its manifest and its tracks (put right already). `end` is
// when the tracks were last written, if any was.
json rebuiltRecord(const platform::OpenFolder& folder, const json& manifest, const json& files,
                   std::optional<std::chrono::system_clock::time_point> end) {
    const auto start = RecordingManifest::started(manifest);
    const auto ended = end.value_or(std::chrono::system_clock::now());
    const json offsets = manifest.contains("start_offset_ms") && manifest["start_offset_ms"].is_object()
                             ? manifest["start_offset_ms"]
                             : json::object();
    json record = json::object();
    record["started"] = isoDateText(start.value_or(ended));
    record["ended"] = isoDateText(ended);
    // The duration is the audio the tracks hold, counted from the start
    // where the tracks' times agree with it; only when none of them can be
    // read does it come from the times alone. A recording that holds audio
    // lasts at least a second, however soon it was killed.
    if (auto seconds = audioSeconds(folder, files, offsets)) {
        if (auto clock = clockSeconds(manifest, end); clock && *clock >= *seconds && *clock - *seconds <= longestCaptureStart)
            seconds = clock;
        record["duration_seconds"] = std::max<int64_t>(1, static_cast<int64_t>(std::trunc(*seconds)));
    } else
        record["duration_seconds"] =
            start ? static_cast<int64_t>(std::trunc(std::chrono::duration<double>(ended - *start).count())) : int64_t{0};
    record["files"] = files;
    record["start_offset_ms"] = offsets;
    record["trigger"] = manifest.contains("trigger") && manifest["trigger"].is_string() ? manifest["trigger"] : json("manual");
    record["stop_reason"] = "recovered-after-crash";
    record["recovered"] = true;
    // As a stop does: with transcription off the archive is the meeting's road.
    if (!session_settings::transcriptionEnabled()) record[OwedArchive::key] = "owed";
    for (const char* key : {"title", "app"})
        if (manifest.contains(key) && manifest[key].is_string()) record[key] = manifest[key];
    if (manifest.contains("calendar") && manifest["calendar"].is_object()) record["calendar"] = manifest["calendar"];
    return record;
}

// A stop's record says how long the recording ran and what its tracks
// could not keep; a copy that ended before its tracks were closed (killed
// while their last audio waited in memory for room) lost more than that.
// Each track is held against the record, and what it lacks beyond what is
// counted already (more than the second the record's length rounds off) is
// counted too: the record's length less what it counts unwritten is then
// what the track holds. Tracks whose frames still wait beside them are not
// whole yet, and are left as they are.
void countWhatTracksLack(const platform::OpenFolder& folder, json& record, const std::vector<std::string>& waiting) {
    const auto duration = record.find("duration_seconds");
    const auto files = record.find("files");
    if (duration == record.end() || !duration->is_number() || files == record.end() || !files->is_object()) return;
    const json offsets = record.contains("start_offset_ms") && record["start_offset_ms"].is_object() ? record["start_offset_ms"] : json::object();
    json unwritten = record.contains("unwritten_ms") && record["unwritten_ms"].is_object() ? record["unwritten_ms"] : json::object();
    std::set<std::string> stalled;
    if (const auto it = record.find("stalled_tracks"); it != record.end() && it->is_array())
        for (const auto& name : *it)
            if (name.is_string()) stalled.insert(name.get<std::string>());
    bool counted = false;
    for (const auto& [key, name] : trackEntries(*files)) {
        if (std::find(waiting.begin(), waiting.end(), key) != waiting.end()) continue;
        const auto held = trackSeconds(folder, name);
        if (!held) continue;
        const double seconds = *held;
        const auto offset = offsets.find(key);
        const double heldMs = seconds * 1000 + (offset != offsets.end() && offset->is_number() ? offset->get<double>() : 0.0);
        const auto said = unwritten.find(key);
        const int64_t countedMs = said != unwritten.end() && said->is_number_integer() ? said->get<int64_t>() : 0;
        const auto lackMs = static_cast<int64_t>(std::llround(duration->get<double>() * 1000 - static_cast<double>(countedMs) - heldMs));
        if (lackMs <= 1000) continue;
        unwritten[key] = countedMs + lackMs;
        stalled.insert(key);
        counted = true;
        std::cerr << name << " in " << folder.path().filename().string() << " lacks " << lackMs
                  << " ms of the recording's audio (its copy ended while memory held it) — counted as unwritten\n";
    }
    if (!counted) return;
    record["unwritten_ms"] = unwritten;
    record["stalled_tracks"] = std::vector<std::string>(stalled.begin(), stalled.end());
}

}  // namespace

RecordingFinisher::Outcome RecordingFinisher::finish(const fs::path& dir, By by, const WriteFile& writeFile,
                                                     std::string* failure) {
    // A link under the name is never followed to a folder elsewhere.
    return finish(OurMeeting::open(dir), by, writeFile, failure);
}

RecordingFinisher::Outcome RecordingFinisher::finish(const platform::OpenFolder& folder, By by, const WriteFile& writeFile,
                                                     std::string* failure) {
    // Only a folder that says it is a recording is one to finish: any other
    // is the user's, whatever its files are called. From here on the folder
    // is reached only through the handle it was judged by: what stands under
    // its name by the time its tracks are put right or its record written
    // may be anything.
    if (!OurMeeting::holdsManifest(folder)) return Outcome::none;
    const fs::path& dir = folder.path();
    std::string why;
    const auto record = FolderState::recordIn(folder, &why);
    if (record == FolderState::Record::trusted) {
        // The recording was finished: the manifest is left over.
        removeManifest(folder);
        return Outcome::none;
    }
    const auto manifest = RecordingManifest::read(folder);
    if (!manifest) {
        if (by == By::recovery) std::cerr << "unreadable manifest in " << dir.filename().string() << " — leaving it alone\n";
        return Outcome::none;
    }
    const auto phase = RecordingManifest::phase(*manifest);
    const json* stopRecord = RecordingManifest::stopRecord(*manifest);
    switch (by) {
    case By::recovery:
        if (RecordingManifest::ownerIsAlive(*manifest)) return Outcome::none;
        removeUnfinishedWrites(folder);
        break;
    case By::owner:
        if (!stopRecord || phase != RecordingManifest::Phase::waiting || !RecordingManifest::ownedHere(*manifest))
            return Outcome::none;
        break;
    }
    // Where the record belongs stands something that is no record: it goes
    // aside, and the recording is finished as if nothing were there. Where
    // it can't be moved the folder keeps its manifest for a later try.
    if (record != FolderState::Record::absent) {
        if (const int err = moveUntrustedRecordAside(folder, why)) {
            std::cerr << "the " << recordName << " in " << dir.filename().string() << " is no record (" << why
                      << ") and can't be moved aside (" << std::strerror(err) << ") — finishing the recording later\n";
            return Outcome::none;
        }
    }

    json files = manifest->contains("files") && (*manifest)["files"].is_object() ? (*manifest)["files"] : json::object();
    // When the tracks were last written: taken before they are put right.
    std::optional<std::chrono::system_clock::time_point> end;
    for (const auto& name : trackNames(files))
        // Frames held beside a track were written last.
        for (const auto& file : {name, platform::TrackFile::pendingPathFor(name).string()}) {
            const auto status = folder.statusOf(file);
            if (status && (!end || status.modified > *end)) end = status.modified;
        }
    // The recorder may have died holding its last frames beside a track,
    // and before it rewrote the track's header. Frames that still find no
    // room wait beside their track for the next chance.
    const auto waiting = HeldFrames::foldTracks(folder, files);
    for (const auto& name : trackNames(files))
        if (fs::path(name).extension() == ".caf") repairCafTrack(folder, name);
    // A recording killed before any sound reached a track is no meeting:
    // its tracks hold a header and no frame. A track that can't be read as
    // audio but holds bytes may hold sound, and is kept; so is one whose
    // frames wait beside it. A stop's own record stays whatever its tracks
    // hold, as after any stop (notes may still be on their way in).
    bool audio = !waiting.empty();
    std::set<std::string> frameless;
    for (const auto& name : trackNames(files)) {
        const auto status = folder.statusOf(name);
        if (!status) continue;
        const auto frames = framesIn(folder, name);
        if (frames ? *frames > 0 : status.size > 0)
            audio = true;
        else
            frameless.insert(name);
    }
    if (!audio && by == By::recovery) {
        std::cerr << "interrupted session " << dir.filename().string() << " has no audio — removing it\n";
        removeEmptySession(folder, frameless);
        return Outcome::removed;
    }

    // A stop that was under way, or whose record waited, is finished as
    // that stop; a recording cut off while it recorded gets its record
    // rebuilt.
    json written;
    if (stopRecord) {
        written = *stopRecord;
        if (by == By::recovery) written["recovered"] = true;
        if (by == By::recovery) countWhatTracksLack(folder, written, waiting);
    } else {
        written = rebuiltRecord(folder, *manifest, files, end);
    }
    const auto chance = by == By::owner ? HeldFrames::Chance::spaceReturned : HeldFrames::Chance::recovery;
    if (auto held = HeldFrames::noted(written, waiting, std::chrono::system_clock::now(), chance))
        written[HeldFrames::recordKey] = *held;

    try {
        writeFile(platform::jsonText(written), folder, recordName);
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
        return Outcome::waiting;
    }
    removeManifest(folder);
    return Outcome::written;
}

bool RecordingFinisher::mayHoldStop(const platform::OpenFolder& folder) {
    return folder && (OurMeeting::holdsManifest(folder) || FolderState::recordIn(folder) == FolderState::Record::absent);
}

bool RecordingFinisher::finishStop(const platform::OpenFolder& folder, json& record, Time end, const WriteFile& writeFile,
                                   std::string* failure) {
    // A writer that could not put its last held frames into its track (the
    // disk full at that moment, say) left them beside it. They go into their
    // tracks now, and the headers follow. On a full disk that may take what
    // little room there is and still fail, so the record saying that they
    // wait is written first; where they went in after all, it is written
    // again without that. All of it in the folder the stop holds (it may
    // have waited long for room): whatever came to stand under its name
    // meanwhile gets nothing.
    if (!mayHoldStop(folder)) {
        if (failure) *failure = "the folder under its name is no recording of this app";
        return false;
    }
    const auto held = HeldFrames::waiting(folder, RecordingManifest::trackFiles());
    bool recorded = false;
    std::vector<std::string> waiting;
    if (!held.empty()) {
        auto first = record;
        first[HeldFrames::recordKey] = *HeldFrames::noted(record, held, end);
        try {
            writeFile(platform::jsonText(first), folder, recordName);
            recorded = true;
        } catch (const std::exception&) {
            // Written below, or kept in the manifest.
        }
        waiting = HeldFrames::foldTracks(folder, RecordingManifest::trackFiles());
        if (auto entries = HeldFrames::noted(record, waiting, end)) record[HeldFrames::recordKey] = *entries;
        for (const auto& key : waiting)
            appendSessionLog("the last frames of " + RecordingManifest::trackFiles().value(key, key) +
                                 " wait beside it for room on the disk; it is archived and transcribed once they are in",
                             folder);
    }
    if (!recorded || waiting.size() < held.size()) {
        try {
            writeFile(platform::jsonText(record), folder, recordName);
            recorded = true;
        } catch (const std::exception& e) {
            // A record that says the frames wait, when they went in since,
            // is put right at their next look.
            if (!recorded) {
                if (failure) *failure = e.what();
                return false;
            }
        }
    }
    removeManifest(folder);
    return true;
}

RecordingFinisher::StopRecord RecordingFinisher::finishOwnStop(const fs::path& dir, const WriteFile& writeFile) {
    // Opened once, under its own name: what is finished is what was judged.
    return finishOwnStop(OurMeeting::open(dir), writeFile);
}

RecordingFinisher::StopRecord RecordingFinisher::finishOwnStop(const platform::OpenFolder& folder, const WriteFile& writeFile) {
    if (!OurMeeting::holdsManifest(folder)) return StopRecord::none;
    const WriteFile& write = writeFile ? writeFile : WriteFile(RecordingSession::writeAtomically);
    try {
        return SessionLock::holdingWithin(folder, platform::LockWait::moment, [&] {
            switch (finish(folder, By::owner, write)) {
            case Outcome::written:
                appendSessionLog("the stop's record is written now that there is room on the disk", folder);
                return StopRecord::written;
            case Outcome::waiting: return StopRecord::waiting;
            case Outcome::none:
            case Outcome::removed: break;
            }
            return StopRecord::none;
        });
    } catch (const platform::LockTimeout&) {
        return StopRecord::waiting;
    } catch (const platform::FileError&) {
        // Not even the lock could be had (no room for its file): later.
        return StopRecord::waiting;
    }
}

void RecordingFinisher::removeEmptyFolder(const platform::OpenFolder& folder) {
    if (!folder) return;
    const fs::path at = folder.whereNow().value_or(folder.path());
    if (!at.has_parent_path()) return;
    const std::string name = at.filename().string();
    const platform::OpenFolder parent(at.parent_path());
    if (parent.isEntryFor(name, folder)) parent.removeFolder(name);  // only while empty
}

}  // namespace scribwell
