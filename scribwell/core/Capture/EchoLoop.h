#pragma once
// A microphone that is an output's own sound. A sink's monitor, or a remap
// or filter of one (one sink heard on both tracks), is no microphone in a
// room: there is no room's echo in it to take out, and it is recorded as it
// is. (An echo canceller that took it in and played into that output would
// take its own playback in again: on PulseAudio both ends then run on the
// output's one thread, the canceller waits on that thread from itself, and
// the whole server stops until it is killed.)
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace scribwell {

class EchoLoop {
public:
    // The sink whose sound `microphone` is, when that sink plays through the
    // same device as `output` (the default output): the
    // microphone is its monitor, or its chain of masters leads there; a
    // filter sink counts as the sink it finally plays through (its masters
    // as the properties name them, or as its own playback stream among
    // `sinkInputs` shows them). Nothing for a microphone
    // of its own, for the sound of another output, or when `output` is not
    // among `sinks`.
    static std::optional<std::string> outputHeardBy(const platform::PulseSource& microphone, const std::string& output,
                                                    const std::vector<platform::PulseSource>& sources,
                                                    const std::vector<platform::PulseSink>& sinks,
                                                    const std::vector<platform::PulseClientStream>& sourceOutputs,
                                                    const std::vector<platform::PulseClientStream>& sinkInputs);
};

}  // namespace scribwell
