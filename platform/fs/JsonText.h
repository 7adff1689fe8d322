#pragma once
// The one JSON text form the program writes: pretty-printed, keys sorted
// (nlohmann::json keeps object members in a sorted map), a final line break;
// and the one way JSON files are read back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

std::string jsonText(const nlohmann::json& value);

// How deep arrays and objects may nest in a document the program reads:
// copying, comparing and writing a value recurse through its nesting, so a
// document nested absurdly deep would exhaust the stack.
inline constexpr int jsonDepthLimit = 512;

// Whether `text` opens more than `limit` arrays or objects inside each other
// (strings are skipped; the text need not be valid JSON).
bool nestedDeeperThan(std::string_view text, int limit = jsonDepthLimit);

// Parses a document; a discarded value when it is not valid JSON or nested
// deeper than jsonDepthLimit.
nlohmann::json parseJson(std::string_view text);

// Parses a file (a regular file of at most jsonSizeLimit bytes); nothing
// when it is missing, unreadable, too large, not valid JSON or nested too deeply.
std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& path);

}  // namespace platform
