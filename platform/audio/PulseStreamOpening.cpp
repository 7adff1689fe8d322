/*
 * Opens a stream in one blocking call: builds it from the given properties, lets `attach` and then
 * `connect` act on it, and waits on the connection's loop until the server has it ready or it
 * fails.
 */
#include "platform/audio/PulseStreamOpening.h"

#include <pulse/pulseaudio.h>

namespace platform {

namespace {

// The callbacks go before the reference does: the library may hold the stream a while longer and
// would otherwise call into an owner that is gone.
void forget(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
}

}  // namespace

pa_stream* openPulseStream(PulseConnection& connection, const PulseStreamOpening& opening,
                           const std::function<void(pa_stream*)>& attach, const std::function<int(pa_stream*)>& connect) {
    pa_context* context = connection.context();
    pa_proplist* props = pa_proplist_new();
    for (auto& [key, value] : opening.properties) pa_proplist_sets(props, key.c_str(), value.c_str());
    pa_stream* stream = pa_stream_new_with_proplist(context, opening.name.c_str(), &opening.spec, opening.map, props);
    pa_proplist_free(props);
    if (!stream) {
        const int code = pa_context_errno(context);
        throw PulseError(code, std::string(opening.notMade) + ": " + pa_strerror(code));
    }
    attach(stream);
    bool connected = connect(stream) >= 0;
    while (connected && pa_stream_get_state(stream) != PA_STREAM_READY) {
        // The state is looked at again after each wake, as the loop also wakes for other things.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            connected = false;
        else
            connection.mainloop()->wait();
    }
    if (!connected) {
        // Read before the cleanup, so that nothing done there can change the code reported.
        const int code = pa_context_errno(context);
        forget(stream);
        throw PulseError(code, std::string(opening.refused) + ": " + pa_strerror(code));
    }
    return stream;
}

}  // namespace platform
