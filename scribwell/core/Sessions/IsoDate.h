#pragma once
// Internet date-times as the session files store them: UTC to whole seconds
// with the suffix "Z" (2025-03-04T09:15:00Z).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace scribwell {

using SystemTime = std::chrono::system_clock::time_point;

std::string isoDateText(SystemTime time);
std::string isoDateNow();

// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM" / "-HH:MM"
// offset; anything else (fractions, missing zone, out-of-range fields) gives nothing.
std::optional<SystemTime> parseIsoDate(std::string_view text);

}  // namespace scribwell
