#pragma once
// The manifest a recording keeps in its folder until its record is written,
// as every reader of a meeting folder takes it: the recovery, the meeting
// library, MCP, the sessions command.
//
// It names the process that owns the folder ("pid", and "pid_start": the
// boot it runs in and its start in clock ticks of that boot, for a process
// id alone names nobody once its process has ended or the computer has been
// restarted) and the phase the recording is in ("phase"):
//   "recording"  capture runs;
//   "stopping"   a stop closes the tracks; "meta" holds its record so far;
//   "waiting"    the stop is over and its record, under "meta", waits for
//                room on the disk (with the tracks' last audio, which
//                their writers hold in memory until then).
// A folder is done once its record "meta.json" parses; the manifest goes then.
// Manifests of earlier versions have neither "pid_start" nor "phase": one
// holding "meta" is a stop whose record waits, one without is a recording,
// and its owner is the process of its "pid" when that one started no later
// than a minute after the recording's "started" (the time between a
// process's start and its recording's is unknown, and the two clocks
// differ by up to a second).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform {
class OpenFolder;
}

namespace scribwell {

struct RecordingManifest {
    static constexpr const char* name = ".recording.json";
    // Room set aside while recording for the record a stop writes, so that
    // even a full disk takes it.
    static constexpr const char* reserveName = ".recording.json.reserve";
    // A second such room: a stop on a full disk may have to say more than
    // once where it stands (its record waits for room, and then, when the
    // program ends first, what of its audio was lost), each time in room of
    // its own, as a copy-on-write disk writes a block set aside only once.
    static constexpr const char* secondReserveName = ".recording.json.reserve-2";

    enum class Phase { recording, stopping, waiting };
    // "recording", "stopping", "waiting".
    static const char* rawValue(Phase phase);

    // The folder's manifest, as an object, or nothing. A stop on a disk too
    // full to rename left its record where its room was set aside: that
    // manifest stands for the one under the manifest's name, and one in the
    // second room for both (it was written later). A reserve holding
    // anything else (its zeros, or a record cut short by a crash) is no
    // manifest.
    static std::optional<nlohmann::json> read(const std::filesystem::path& dir);
    static std::optional<nlohmann::json> read(const platform::OpenFolder& folder);

    // The recording's tracks as a manifest and a record name them under
    // "files": {"mic": "mic.caf", "system": "system.caf"}.
    static nlohmann::json trackFiles();

    // The phase a manifest names, or the one an earlier version's implies.
    static Phase phase(const nlohmann::json& manifest);
    // The stop's record the manifest holds under "meta" (an object), if any.
    static const nlohmann::json* stopRecord(const nlohmann::json& manifest);
    // When the recording began: its "started", when that parses.
    static std::optional<std::chrono::system_clock::time_point> started(const nlohmann::json& manifest);
    // The owner's process id: an integer that fits 32 bits.
    static std::optional<int32_t> pid(const nlohmann::json& manifest);
    // Whether the process that owns the folder still runs: the process of
    // "pid" exists and is the one "pid_start" names (or, for a manifest
    // without it, started no later than a minute after the recording). When
    // the system can't tell when that process started, it counts as the
    // owner.
    static bool ownerIsAlive(const nlohmann::json& manifest);
    // Whether the owner is this very process.
    static bool ownedHere(const nlohmann::json& manifest);
    // This process as a manifest names its owner: "pid" and, where the
    // system tells it, "pid_start".
    static nlohmann::json thisOwner();
};

}  // namespace scribwell
