#pragma once
// What the recording and the playback streams share as they open: a stream
// made on the connection with its name, format and properties, its callbacks
// set, connected, and waited for until the server has it ready.
#include <functional>
#include <string>

#include "platform/audio/PulseConnection.h"

struct pa_stream;
struct pa_sample_spec;
struct pa_channel_map;

namespace platform {

struct PulseStreamOpening {
    const std::string& name;
    const pa_sample_spec& spec;
    const pa_channel_map* map = nullptr;  // nothing: the server's default for the channels
    const PulseProperties& properties;
    // The start of what a failure says: "cannot create a … stream" when no
    // stream could be made, the other when the server refused it.
    const char* notMade;
    const char* refused;
};

// Called with the connection's loop locked, which it keeps. `attach` sets
// the stream's callbacks before it connects; `connect` connects it (for
// recording or playback) and returns the library's result. A failure is
// thrown as a PulseError, with the stream let go and none of its callbacks
// left set.
pa_stream* openPulseStream(PulseConnection& connection, const PulseStreamOpening& opening,
                           const std::function<void(pa_stream*)>& attach, const std::function<int(pa_stream*)>& connect);

}  // namespace platform
