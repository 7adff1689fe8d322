#pragma once
// The manifest a running recording keeps in its folder, as every reader of a
// meeting folder takes it: the recovery, the meeting library, MCP.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace scribwell {

struct RecordingManifest {
    static constexpr const char* name = ".recording.json";
    // Room set aside while recording for the record a stop writes, so that
    // even a full disk takes it.
    static constexpr const char* reserveName = ".recording.json.reserve";

    // The folder's manifest, as an object, or nothing. A stop on a disk too
    // full to rename left its record where its room was set aside: that
    // record stands for the manifest (it names no process: the recording has
    // stopped). A reserve holding anything else (its zeros, or a record cut
    // short by a crash) is no record.
    static std::optional<nlohmann::json> read(const std::filesystem::path& dir);
};

}  // namespace scribwell
