#pragma once
// The length an MPEG-4 file (.m4a, .mp4, .mov) declares for itself, read
// from its movie header with a few small reads and no codec: what lists of
// many meetings need, where opening each file through the codecs would
// take milliseconds and tens of megabytes apiece.
#include <optional>

namespace platform {

class OpenFile;

// Seconds, from the movie header's duration and time scale; nothing when
// the file is no MPEG-4 file, is damaged, or declares no length.
std::optional<double> mp4DeclaredSeconds(const OpenFile& file);

}  // namespace platform
