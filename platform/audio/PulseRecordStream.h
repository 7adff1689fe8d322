#pragma once
// A recording stream from one source (or from one playback stream's monitor)
// as 32-bit float samples at a chosen rate and channel count: the server
// converts and downmixes. Data and events are delivered on the connection's
// event thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

struct pa_stream;

namespace platform {

class PulseRecordStream {
public:
    struct Options {
        // The source to record; nothing records the server's default source.
        std::optional<std::string> device;
        // Record only this playback stream (sink input) through its sink's monitor.
        std::optional<uint32_t> monitorSinkInput;
        uint32_t rate = 48000;
        uint32_t channels = 1;
        // Frames per delivery the server aims for.
        uint32_t fragmentFrames = 4096;
        // Hand samples over at least this many frames at a time (0: each
        // block as the server sends it). A sink's monitor arrives in blocks
        // of a few milliseconds whatever the fragment asked for; gathering
        // them spares the handler (and whatever it writes) a call per block.
        // The first block of a stream goes at once, so its arrival still
        // tells when the stream began; what is gathered goes on before the
        // stream reports a failure or a suspension, and when it is closed.
        // A handler that notes when audio comes sees when a batch was handed
        // over, up to a batch after its first frames came.
        uint32_t handOverFrames = 0;
        // Keep the stream on its device: a removed device ends the stream
        // instead of moving it silently.
        bool dontMove = true;
        std::string name = "record";
        PulseProperties properties;
    };
    // Interleaved samples; valid only during the call.
    using DataHandler = std::function<void(const float* samples, size_t frames)>;
    enum class Event { moved, suspended, resumed, failed };
    using EventHandler = std::function<void(Event)>;

    // Connects and waits until the stream records. Throws PulseError.
    static std::unique_ptr<PulseRecordStream> open(std::shared_ptr<PulseConnection> connection, Options options, DataHandler onData,
                                                   EventHandler onEvent = {});
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Ends the stream, handing over what was gathered first; no handler runs
    // after it returns. Must not be called from the connection's event thread.
    void close();

    bool isRunning() const;
    // Changes Options::handOverFrames; what was gathered goes on at once when
    // that is 0. Must not be called from the connection's event thread.
    void setHandOverFrames(uint32_t frames);
    // Why the stream ended, in the sound server's words, once it reported
    // Event::failed; read it after that event was handed on.
    const std::string& failure() const { return failure_; }
    const std::string& deviceName() const { return deviceName_; }
    uint32_t deviceIndex() const { return deviceIndex_; }
    const Options& options() const { return options_; }

private:
    PulseRecordStream() = default;
    friend struct PulseStreamCallbacks;
    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    Options options_;
    DataHandler onData_;
    EventHandler onEvent_;
    bool failedReported_ = false;
    bool handedOver_ = false;
    std::vector<float> gathered_;
    std::string failure_;
    bool closing_ = false;
    std::string deviceName_;
    uint32_t deviceIndex_ = UINT32_MAX;
};

}  // namespace platform
