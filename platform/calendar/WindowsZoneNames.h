#pragma once
// The zone of the system's database that a Windows time-zone name stands
// for ("W. Europe Standard Time" is "Europe/Berlin"), as calendar programs
// on Windows write them in place of the database's names.
#include <optional>
#include <string_view>

namespace platform {

std::optional<std::string_view> ianaZoneForWindowsName(std::string_view windowsName);

}  // namespace platform
