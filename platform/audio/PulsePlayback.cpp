/*
 * Plays through a separate blocking connection, taking only the server's address from the given
 * one, so the caller's thread waits throughout.
 */
#include "platform/audio/PulsePlayback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace platform {

bool playOnDefaultOutput(const PulseConnection& connection, const std::vector<float>& samples, uint32_t rate,
                         uint8_t channels, const std::string& clientName, const std::string& streamName) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, channels};
    const std::string& server = connection.serverAddress();
    int error = 0;
    // A null server name leaves the choice to the library's defaults.
    pa_simple* stream = pa_simple_new(server.empty() ? nullptr : server.c_str(), clientName.c_str(), PA_STREAM_PLAYBACK,
                                      nullptr, streamName.c_str(), &format, nullptr, nullptr, &error);
    if (!stream) return false;
    // The write returns once the samples are buffered, so without the drain, freeing the stream
    // would cut off the tail.
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) == 0)
        pa_simple_drain(stream, &error);
    pa_simple_free(stream);
    return true;
}

}  // namespace platform
