#pragma once
// A record whose "files" name a track outside its meeting folder
// ("../survey/data.csv", "/etc/passwd", "sub/mic.caf"): nothing reads or
// writes there, and every reader of the record says so in the same words.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scribwell {

struct OutsideTrack {
    // A name of a file directly inside the folder: not empty, not "." or
    // "..", no "/" and no NUL.
    static bool isPlainFileName(std::string_view name);

    // The first text of the record's "files" that is no plain file name,
    // or nothing (also when the record has no such object).
    static std::optional<std::string> in(const nlohmann::json& record);

    // "its meta.json names a track outside its folder ("../survey/data.csv")":
    // English, for logs and the command line, and in the interface language.
    // The track is shown escaped, on one line.
    static std::string description(std::string_view track);
    static std::string described(std::string_view track);
};

}  // namespace scribwell
