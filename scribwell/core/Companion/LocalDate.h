#pragma once
// Dates as the companion shows them to other programs: ISO 8601 in the
// computer's current time zone.
#include <string>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

// "2025-03-04T10:15:00+01:00", or "…Z" where the zone is UTC.
std::string localIsoDateTime(SystemTime time);
// "2025-03-04".
std::string localIsoDate(SystemTime time);

}  // namespace scribwell
