#pragma once
// Random identifiers of segments and speakers: version-4 UUIDs held as 16
// bytes, written in the canonical upper-case text form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice {

// A random version-4 UUID in its canonical text form.
using SegmentId = std::array<std::uint8_t, 16>;
SegmentId makeRandomSegmentId();
std::string segmentIdText(const SegmentId& id);
// Reads the canonical 36-character form (either letter case); nothing for
// any other text.
std::optional<SegmentId> parseSegmentId(std::string_view text);

}  // namespace brookvoice
