#pragma once
// A short sound played on the sound server's default output and waited for:
// the check that the system's audio can be heard plays its tone this way.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace platform {

// Plays interleaved 32-bit float `samples` (`channels` per frame, at `rate`)
// on the default output of the server `connection` talks to, and returns
// once the server has played them all. False, with nothing played, when the
// server opens no playback stream (no output, or no server); a write the
// server refuses ends the sound early.
bool playOnDefaultOutput(const PulseConnection& connection, const std::vector<float>& samples, uint32_t rate,
                         uint8_t channels, const std::string& clientName, const std::string& streamName);

}  // namespace platform
