#pragma once
// A meeting's record "meta.json" as the program writes one. Every record the
// program writes holds the meeting's start ("started", a date-time) and its
// audio ("files", an object), and that is how the program tells its meetings
// from folders of the user's own: fixtures of meetings give their records
// both.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

// The start a record gets when the test names none.
inline constexpr const char* recordStarted = "2026-01-01T09:00:00Z";

// `meta` with "started" and "files" (empty) added where it lacks them, when
// it is a JSON object; anything else as it is.
nlohmann::json meetingRecord(nlohmann::json meta);
// The same for a record's text: text that is no JSON object stays as it is.
std::string meetingRecordText(const std::string& text);

// Makes `dir` (and the folders above it) a meeting's folder: its record
// holds `meta` as meetingRecord makes it. Returns `dir`.
const std::filesystem::path& makeMeetingFolder(const std::filesystem::path& dir,
                                               const nlohmann::json& meta = nlohmann::json::object());

}  // namespace testsupport
