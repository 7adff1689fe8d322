// Folders of recordings whose process ended without stopping them: listing
// them, and finishing them with a record rebuilt from the manifest and the
// tracks, so that every byte of audio that reached the disk is kept.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/JsonText.h"
#include "platform/fs/OpenFolder.h"
#include "platform/process/ProcessFacts.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Sessions/SessionLock.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

// The entries of `root` (hidden ones too) that hold a manifest, in name
// order. Every listing of sessions starts by looking here, so the test is
// one look-up per entry relative to the open root.
std::vector<fs::path> candidateFolders(const fs::path& root) {
    const auto names = platform::entriesHolding(root, RecordingSession::manifestName);
    std::vector<fs::path> entries;
    entries.reserve(names.size());
    for (const auto& name : names) entries.push_back(root / name);
    return entries;
}

std::optional<nlohmann::json> readManifest(const fs::path& dir) { return RecordingManifest::read(dir); }

// What stands under the record's name in a folder: the record (a regular
// file of a record's size beneath the folder, never a link), nothing, or
// something else (a named pipe, a device, a folder, a link, a file far too
// large): that is no record, and a recording is not finished by it.
enum class RecordPlace { record, nothing, odd };

RecordPlace recordPlace(const platform::OpenFolder& folder) {
    const auto status = folder.statusOf(RecordingSession::recordName);
    if (status.errorNumber == ENOENT || status.errorNumber == ENOTDIR) return RecordPlace::nothing;
    if (status && status.isRegularFile() && status.size <= platform::jsonSizeLimit) return RecordPlace::record;
    return RecordPlace::odd;
}

RecordPlace recordPlace(const fs::path& dir) { return recordPlace(platform::OpenFolder(dir)); }

// Moves whatever odd stands under the record's name aside
// ("meta.json.unreadable", "meta.json.unreadable-2", ...), so that the
// recording's own record can take its place; nothing is opened or followed,
// and nothing is deleted. 0, or why it could not be moved.
int moveOddRecordAside(const fs::path& dir) {
    const platform::OpenFolder folder(dir);
    const std::string name = RecordingSession::recordName;
    for (int n = 1; n < 1000; ++n) {
        const std::string target = name + (n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n));
        const int err = folder.rename(name, target, false);
        if (err == 0) {
            std::cerr << "something that is no record stood in place of " << name << " in " << dir.filename().string()
                      << " — moved it aside as " << target << "\n";
            appendSessionLog("something that is no record stood in place of " + name + " — moved it aside as " + target, dir);
        }
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

std::optional<int32_t> manifestPid(const nlohmann::json& manifest) {
    auto it = manifest.find("pid");
    if (it == manifest.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<std::chrono::system_clock::time_point> manifestStart(const nlohmann::json& manifest) {
    auto it = manifest.find("started");
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    return parseIsoDate(it->get<std::string>());
}

// The tracks of "files" by their key, in key order.
std::vector<std::pair<std::string, std::string>> trackEntries(const nlohmann::json& files) {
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

std::vector<std::string> trackNames(const nlohmann::json& files) {
    std::vector<std::string> names;
    for (auto& entry : trackEntries(files)) names.push_back(entry.second);
    return names;
}

// How long the recording's audio runs: the track that ends last, each
// counted from its start offset. Nothing when no track can be read. The
// tracks' times would say when they were last touched, which may be long
// after their last sound reached them (a full disk, a stop that failed).
std::optional<double> audioSeconds(const fs::path& dir, const nlohmann::json& files, const nlohmann::json& offsets) {
    std::optional<double> longest;
    for (const auto& [key, name] : trackEntries(files)) {
        double seconds = 0;
        try {
            auto track = platform::TrackFile::openForReading(dir / name);
            const double rate = formatOf(*track).sampleRate;
            if (!(rate > 0)) continue;
            seconds = static_cast<double>(track->length()) / rate;
        } catch (const platform::TrackFileError&) {
            continue;
        }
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
std::optional<double> clockSeconds(const nlohmann::json& manifest, std::optional<std::chrono::system_clock::time_point> end) {
    auto it = manifest.find("started_epoch_ms");
    if (!end || it == manifest.end() || !it->is_number_integer()) return std::nullopt;
    const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(it->get<int64_t>()));
    return std::chrono::duration<double>(*end - start).count();
}

// The frames a track holds; nothing when it can't be read as audio.
std::optional<int64_t> framesIn(const fs::path& track) {
    try {
        return platform::TrackFile::openForReading(track)->length();
    } catch (const platform::TrackFileError&) {
        return std::nullopt;
    }
}

// Deletes a folder that holds nothing but the manifest, empty files and
// tracks without a frame (`frameless`); otherwise only its manifest.
void removeEmptySession(const fs::path& folder, const std::set<std::string>& frameless) {
    bool held = false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        if (name == RecordingSession::manifestName || name == RecordingSession::manifestReserveName || frameless.count(name.string())) continue;
        std::error_code e1, e2;
        bool regular = it->symlink_status(e1).type() == fs::file_type::regular;
        auto size = regular ? fs::file_size(it->path(), e2) : 0;
        if (e1 || !regular || e2 || size > 0) {
            held = true;
            break;
        }
    }
    if (ec) held = true;  // an unreadable listing keeps the folder; only the manifest goes
    std::error_code removal;
    if (held) {
        fs::remove(folder / RecordingSession::manifestReserveName, removal);
        fs::remove(folder / RecordingSession::manifestName, removal);
    } else
        fs::remove_all(folder, removal);
}

// Whether `name` is the temporary file of a manifest write ("..recording.json.<random>.tmp").
bool isManifestTemporary(std::string_view name) {
    const std::string prefix = std::string(".") + RecordingSession::manifestName + ".";
    return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
}

// A recording killed while it wrote its first manifest leaves a folder that
// holds nothing but the manifest's temporary file. Such files go once the
// process that wrote them is gone (or, unreadable, a minute after their last
// change), and the folder with them when nothing else is in it.
void removeUnfinishedStart(const fs::path& dir) {
    std::vector<fs::path> temporaries;
    bool others = false;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code e;
        if (isManifestTemporary(name) && it->symlink_status(e).type() == fs::file_type::regular && !e)
            temporaries.push_back(it->path());
        else
            others = true;
    }
    if (ec || temporaries.empty()) return;
    const auto now = fs::file_time_type::clock::now();
    size_t removed = 0;
    for (const auto& temporary : temporaries) {
        auto bytes = platform::readFileBeneath(dir, temporary.filename().string());
        auto json = bytes ? platform::parseJson(*bytes) : nlohmann::json();
        if (json.is_object()) {
            if (auto pid = manifestPid(json); pid && platform::processIsAlive(*pid)) continue;
        } else {
            std::error_code e;
            const auto changed = fs::last_write_time(temporary, e);
            if (e || now - changed < std::chrono::minutes(1)) continue;
        }
        std::error_code e;
        if (fs::remove(temporary, e)) ++removed;
    }
    if (removed == temporaries.size() && !others) {
        std::error_code e;
        fs::remove(dir, e);  // only while empty
    }
    if (removed > 0) std::cerr << "removed the unfinished start of a recording in " << dir.filename().string() << "\n";
}

// Folders of `root` with neither a manifest nor a record: where a recording
// may have been killed before its manifest was in place.
std::vector<fs::path> foldersWithoutManifestOrRecord(const fs::path& root) {
    std::vector<fs::path> found;
    const platform::OpenFolder listed(root);
    for (const auto& entry : listed.entries()) {
        if (!listed.statusOf(entry.name).isDirectory()) continue;
        const platform::OpenFolder folder(listed, entry.name);
        if (!folder || folder.statusOf(RecordingSession::manifestName) || folder.statusOf(RecordingSession::recordName)) continue;
        found.push_back(root / entry.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// How one folder is finished: by the recovery at a start, or by the running
// copy for a stop of its own whose record waited for room on the disk.
struct FinishHow {
    // Only a stop's record that waits in the manifest, written as that
    // stop wrote it had there been room: the folder stays whatever its
    // tracks hold, as after any stop (notes may still be on their way in).
    bool onlyStops = false;
    bool markRecovered = true;
    HeldFrames::Chance chance = HeldFrames::Chance::recovery;
};

// What became of a folder: nothing to do there (not_), its record written
// now, or its record still waiting (it could not be written: `failure` says why).
enum class Finished { not_, written, waiting };

// Finishes one folder, under its session lock (taken by the caller).
Finished finishFolder(const fs::path& dir, const RecordingSession::WriteFile& writeFile, const FinishHow& how,
                      std::string* failure = nullptr) {
    using RS = RecordingSession;
    const auto manifestName = RS::manifestName;
    const auto manifestReserveName = RS::manifestReserveName;
    const auto recordName = RS::recordName;
    if (!platform::pathExists(dir / manifestName)) return Finished::not_;
    std::error_code ec;
    const auto place = recordPlace(dir);
    if (place == RecordPlace::record) {
        fs::remove(dir / manifestReserveName, ec);
        fs::remove(dir / manifestName, ec);
        return Finished::not_;
    }
    auto manifest = readManifest(dir);
    if (!manifest) {
        std::cerr << "unreadable manifest in " << dir.filename().string() << " — leaving it alone\n";
        return Finished::not_;
    }
    const auto pid = manifestPid(*manifest);
    if (pid && platform::processIsAlive(*pid)) return Finished::not_;
    // The running copy finishes only what its own stops left waiting.
    if (how.onlyStops && (pid || !manifest->contains("meta"))) return Finished::not_;
    // Only a regular file is the record: anything else under its name
    // goes aside, and the recording is finished as if nothing were
    // there. Where it can't be moved the folder keeps its manifest and
    // is tried again by the next recovery.
    if (place == RecordPlace::odd) {
        if (const int err = moveOddRecordAside(dir)) {
            std::cerr << "something that is no record stands in place of " << recordName << " in "
                      << dir.filename().string() << " and can't be moved aside (" << std::strerror(err)
                      << ") — recovering it later\n";
            return Finished::not_;
        }
    }

    nlohmann::json files = manifest->contains("files") && (*manifest)["files"].is_object() ? (*manifest)["files"] : nlohmann::json::object();
    // When the tracks were last written: taken before they are put right.
    auto start = manifestStart(*manifest);
    std::optional<std::chrono::system_clock::time_point> end;
    std::vector<fs::path> written;
    for (const auto& name : trackNames(files)) {
        written.push_back(dir / name);
        // Frames held beside a track were written last.
        written.push_back(platform::TrackFile::pendingPathFor(dir / name));
    }
    for (const auto& file : written) {
        const auto status = platform::statusOf(file);
        if (!status) continue;
        if (!end || status.modified > *end) end = status.modified;
    }
    auto ended = end.value_or(std::chrono::system_clock::now());
    // The recorder may have died holding its last frames beside a track,
    // and before it rewrote the track's header. Frames that still find no
    // room wait beside their track for the next chance.
    const auto waiting = HeldFrames::foldTracks(dir, files);
    for (const auto& name : trackNames(files))
        if (fs::path(name).extension() == ".caf") repairCafTrack(dir / name);
    // A recording killed before any sound reached a track is no meeting:
    // its tracks hold a header and no frame. A track that can't be read
    // as audio but holds bytes may hold sound, and is kept; so is one
    // whose frames wait beside it.
    bool audio = !waiting.empty();
    std::set<std::string> frameless;
    for (const auto& name : trackNames(files)) {
        std::error_code e;
        const auto size = fs::file_size(dir / name, e);
        if (e) continue;
        const auto frames = framesIn(dir / name);
        if (frames ? *frames > 0 : size > 0) audio = true;
        else frameless.insert(name);
    }
    if (!audio && !how.onlyStops) {
        std::cerr << "interrupted session " << dir.filename().string() << " has no audio — removing it\n";
        removeEmptySession(dir, frameless);
        return Finished::not_;
    }

    const nlohmann::json offsets = manifest->contains("start_offset_ms") && (*manifest)["start_offset_ms"].is_object()
                                       ? (*manifest)["start_offset_ms"]
                                       : nlohmann::json::object();
    nlohmann::json record = nlohmann::json::object();
    auto textOf = [](std::chrono::system_clock::time_point t) { return isoDateText(t); };
    record["started"] = textOf(start.value_or(ended));
    record["ended"] = textOf(ended);
    // The duration is the audio the tracks hold, counted from the start
    // where the tracks' times agree with it; only when none of them can
    // be read does it come from the times alone. A recording that holds
    // audio lasts at least a second, however soon it was killed.
    if (auto seconds = audioSeconds(dir, files, offsets)) {
        if (auto clock = clockSeconds(*manifest, end); clock && *clock >= *seconds && *clock - *seconds <= longestCaptureStart)
            seconds = clock;
        record["duration_seconds"] = std::max<int64_t>(1, static_cast<int64_t>(std::trunc(*seconds)));
    } else
        record["duration_seconds"] =
            start ? static_cast<int64_t>(std::trunc(std::chrono::duration<double>(ended - *start).count())) : int64_t{0};
    record["files"] = files;
    record["start_offset_ms"] = offsets;
    record["trigger"] = manifest->contains("trigger") && (*manifest)["trigger"].is_string() ? (*manifest)["trigger"] : nlohmann::json("manual");
    record["stop_reason"] = "recovered-after-crash";
    record["recovered"] = true;
    for (const char* key : {"title", "app"})
        if (manifest->contains(key) && (*manifest)[key].is_string()) record[key] = (*manifest)[key];
    if (manifest->contains("calendar") && (*manifest)["calendar"].is_object()) record["calendar"] = (*manifest)["calendar"];
    if (manifest->contains("meta") && (*manifest)["meta"].is_object()) {
        record = (*manifest)["meta"];
        if (how.markRecovered) record["recovered"] = true;
    }
    if (auto held = HeldFrames::noted(record, waiting, std::chrono::system_clock::now(), how.chance))
        record[HeldFrames::recordKey] = *held;

    try {
        writeFile(platform::jsonText(record), dir / recordName);
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
        return Finished::waiting;
    }
    fs::remove(dir / manifestReserveName, ec);
    fs::remove(dir / manifestName, ec);
    return Finished::written;
}

}  // namespace

std::vector<RecordingInProgress> RecordingSession::inProgress(const fs::path& root) {
    std::vector<RecordingInProgress> found;
    for (const auto& dir : candidateFolders(root)) {
        if (!platform::pathExists(dir / manifestName) || recordPlace(dir) == RecordPlace::record) continue;
        auto manifest = readManifest(dir);
        if (!manifest) continue;
        auto pid = manifestPid(*manifest);
        if (!pid) continue;
        found.push_back({dir, *pid, manifestStart(*manifest), platform::processIsAlive(*pid)});
    }
    return found;
}

std::vector<fs::path> RecordingSession::recoverInterrupted(const fs::path& root, const WriteFile& writeFile) {
    auto pass = recoverInterruptedPass(root, platform::LockWait::moment, writeFile);
    for (const auto& dir : pass.deferred)
        std::cerr << "interrupted recording " << dir.filename().string()
                  << " is locked by another program — recovering it later\n";
    return pass.recovered;
}

RecordingSession::StopRecord RecordingSession::finishStopRecord(const fs::path& dir, const WriteFile& writeFile) {
    if (!platform::pathExists(dir / manifestName)) return StopRecord::none;
    try {
        return SessionLock::holdingWithin(dir, platform::LockWait::moment, [&] {
            std::string failure;
            switch (finishFolder(dir, writeFile,
                                 {.onlyStops = true, .markRecovered = false, .chance = HeldFrames::Chance::spaceReturned},
                                 &failure)) {
                case Finished::written:
                    appendSessionLog("the stop's record is written now that there is room on the disk", dir);
                    return StopRecord::written;
                case Finished::waiting: return StopRecord::waiting;
                case Finished::not_: break;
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

RecordingSession::Recovery RecordingSession::recoverInterruptedPass(const fs::path& root,
                                                                    std::chrono::milliseconds lockWait,
                                                                    const WriteFile& writeFile) {
    Recovery pass;
    auto& recovered = pass.recovered;
    auto recoverOne = [&](const fs::path& dir) {
        std::string failure;
        const auto finished = finishFolder(dir, writeFile, {}, &failure);
        // The manifest stays: the folder is tried again by the next recovery.
        if (finished == Finished::waiting) reportMetaFailure(failure, dir);
        return finished == Finished::written;
    };
    for (const auto& dir : candidateFolders(root)) {
        if (!platform::pathExists(dir / manifestName)) continue;
        // A recording that is still running is not locked for: its own
        // writers may hold the folder, and it is no one's to recover.
        if (auto manifest = readManifest(dir))
            if (auto pid = manifestPid(*manifest); pid && platform::processIsAlive(*pid)) continue;
        try {
            // Recovery waits for no other program: a folder it keeps locked
            // (a sync tool, a backup, another copy) waits for a later pass.
            if (SessionLock::holdingWithin(dir, lockWait, [&] { return recoverOne(dir); })) recovered.push_back(dir);
        } catch (const platform::LockTimeout&) {
            pass.deferred.push_back(dir);
        } catch (const platform::FileError& e) {
            // Left for the next start: recovering it unlocked could race another copy.
            std::cerr << "couldn't recover " << dir.string() << ": " << e.what() << "\n";
        }
    }

    // Not under the folders' locks: these may be anyone's folders, whose
    // locks a start must not wait for, and what goes is only a file of a
    // process that is gone.
    for (const auto& dir : foldersWithoutManifestOrRecord(root)) removeUnfinishedStart(dir);

    if (!recovered.empty()) {
        std::cerr << "recovered " << recovered.size() << " interrupted recording(s)\n";
        std::string body;
        for (size_t i = 0; i < recovered.size(); ++i) body += (i ? ", " : "") + recovered[i].filename().string();
        postUserNotice({localised("Vesk — interrupted recording recovered", "Vesky — прерванная запись восстановлена"), body, std::nullopt});
    }
    return pass;
}

}  // namespace scribwell
