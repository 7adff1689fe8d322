#pragma once
// The one place where a recording's folder gets its record "meta.json": a
// stop once its tracks are closed, the running copy for a stop of its own
// whose record waited for room on the disk, and the recovery at a start for
// the folders whose owner is gone. Each acts on the state the folder names
// (RecordingManifest: its owner and its phase) and trusts a record only once
// it parses; anything else under the record's name is moved aside.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

class RecordingFinisher {
public:
    // Puts `bytes` in the place of the file `name` of the folder, whole.
    using WriteFile = std::function<void(const std::string& bytes, const platform::OpenFolder& folder, std::string_view name)>;
    using Time = std::chrono::system_clock::time_point;

    // Who finishes a folder.
    enum class By {
        // The recovery: a folder whose owner is gone. A stop's record (its
        // phase stopping or waiting) is written as that stop's, marked
        // "recovered"; a recording cut off gets a record rebuilt from its
        // manifest and its tracks ("recovered-after-crash"); one without
        // audio goes, or only its manifest where other things hold the
        // folder. A folder without the manifest is never touched.
        recovery,
        // The running copy: only a stop of its own whose record waits, as
        // that stop would have written it had there been room.
        owner,
    };

    // What became of a folder.
    enum class Outcome {
        none,     // nothing to finish: no manifest, a record already, another's, or not to be touched now
        written,  // its record is written and its manifest gone
        waiting,  // its record still can't be written (`failure` says why); the manifest stays
        removed,  // a recording without audio: gone, or only its manifest when other things hold it
    };

    // Finishes one folder; the caller holds the folder's session lock
    // (RecordingFolder::recovered, finishOwnStop). The folder is opened once
    // (never through a link under its name) and judged by its manifest;
    // everything after that, the tracks put right and the record written
    // included, goes through the folder so judged, whatever comes to stand
    // under its name meanwhile.
    static Outcome finish(const std::filesystem::path& dir, By by, const WriteFile& writeFile,
                          std::string* failure = nullptr);
    // The same for a folder already open; it is judged again here.
    static Outcome finish(const platform::OpenFolder& folder, By by, const WriteFile& writeFile,
                          std::string* failure = nullptr);

    // A stop's record, its tracks closed: frames held beside a track are
    // folded in where there is room (the record says which still wait), the
    // record is written and the manifest removed, all in the folder the
    // stop holds, however long it waited for room. False, with `failure`,
    // when the record could not be written: the manifest stays, for the
    // stop to put `record` (which says what still waits) in. The caller
    // holds the folder's session lock (RecordingFolder::finished).
    static bool finishStop(const platform::OpenFolder& folder, nlohmann::json& record, Time end, const WriteFile& writeFile,
                           std::string* failure);
    // Whether the folder under a recording's name may still be the one its
    // stop writes in: its manifest is there, or no record at all. One with
    // a record and no manifest is someone else's (a folder of the user's
    // put under the name): it gets nothing.
    static bool mayHoldStop(const platform::OpenFolder& folder);

    // The running copy's own stop whose record waited for room: written now
    // under the folder's lock (never waited for long). `waiting` while the
    // disk still refuses it or another program keeps the folder locked;
    // `none` when no stop of this copy's waits there.
    enum class StopRecord { none, written, waiting };
    static StopRecord finishOwnStop(const std::filesystem::path& dir, const WriteFile& writeFile = {});
    // The same for the folder held open: its own lock, its own files.
    static StopRecord finishOwnStop(const platform::OpenFolder& folder, const WriteFile& writeFile = {});

    // Removes the folder held open from where it stands now, only while it
    // is empty and that name still leads to it: a folder put under its old
    // name, empty or not, stays.
    static void removeEmptyFolder(const platform::OpenFolder& folder);
};

}  // namespace scribwell
