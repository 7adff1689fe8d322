#pragma once
// What a meeting plays and how long it is. The meeting's length shown
// anywhere (the recordings list, its page, the player, `sessions`, MCP) is
// the length of the audio it plays, so that every view shows one length:
// the record's "duration_seconds" is the clock's span from start to stop,
// which the tracks may fall short of by a second or more, and is the
// length only of a meeting whose audio can't be measured (discarded, gone).
//
// A meeting plays the plain file "files"/"source" of its "meta.json" names,
// else its archive "audio.m4a", else "mixed.m4a"; failing those, its raw
// microphone and system tracks together, each at its place on the
// meeting's time line ("start_offset_ms"). Each only when it is a regular
// file beneath the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {
class OpenFolder;
}

namespace scribwell {

struct MeetingAudio {
    struct Part {
        std::string name;  // the file's name in the folder
        double offset = 0;  // seconds from the meeting's start
        bool operator==(const Part&) const = default;
    };

    // The files the meeting plays, as above: its one file, else its
    // tracks; empty when none is there.
    static std::vector<Part> parts(const platform::OpenFolder& folder, const nlohmann::json& meta);
    static std::vector<Part> parts(const std::filesystem::path& folder);
    // Its one file ("source", "audio.m4a", "mixed.m4a"), when there is one.
    static std::optional<std::string> file(const platform::OpenFolder& folder, const nlohmann::json& meta);
    // Its raw tracks at their places, whether or not it has its one file.
    static std::vector<Part> tracks(const platform::OpenFolder& folder, const nlohmann::json& meta);

    // The seconds its audio plays: the latest end of its parts, a recorder's
    // track by its frames, a compressed file as long as its container
    // declares. Nothing when no part can be measured. A
    // file already measured is not read again while it stays the same file.
    static std::optional<double> length(const platform::OpenFolder& folder, const nlohmann::json& meta);
    static std::optional<double> length(const std::filesystem::path& folder);
    // How long one file in the folder plays; nothing when it can't be read as audio.
    static std::optional<double> fileLength(const platform::OpenFolder& folder, const std::string& name);
};

}  // namespace scribwell
