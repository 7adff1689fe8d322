#pragma once
// The one JSON text form the program writes: pretty-printed, keys sorted
// (nlohmann::json keeps object members in a sorted map), a final line break.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

std::string jsonText(const nlohmann::json& value);

// Parses a file; nothing when it is missing, unreadable or not valid JSON.
std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& path);

}  // namespace platform
