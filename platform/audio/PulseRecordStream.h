#pragma once
// A recording stream from one source (or from one playback stream's monitor)
// as 32-bit float samples at a chosen rate and channel count: the server
// converts, and mixes channels where those asked for differ from the
// source's. Data and events are delivered on the connection's
// event thread, the data with when it was captured.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/PulseConnection.h"

struct pa_stream;
struct pa_operation;
struct pa_time_event;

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
        // Where those channels stand, as the server writes it
        // ("front-left,front-right"); empty: its usual places for that many.
        // The server maps the source's channels onto these by place, mixing
        // where they differ.
        std::string channelMap;
        // Records `source` in its own channels, in their own places: the
        // server passes them on as they are and mixes nothing.
        void channelsOf(const PulseSource& source);
        // Frames per delivery the server aims for.
        uint32_t fragmentFrames = 4096;
        // Hand samples over at least this many frames at a time (0: each
        // block as the server sends it). A sink's monitor arrives in blocks
        // of a few milliseconds whatever the fragment asked for; gathering
        // them spares the handler (and whatever it writes) a call per block.
        // The first block of a stream goes at once, so its arrival still
        // tells when the stream began to a handler that takes no timing;
        // what is gathered goes on before the stream reports a failure or
        // a suspension, and when it is closed.
        // A handler that notes when audio comes sees when a batch was handed
        // over, up to a batch after its first frames came.
        uint32_t handOverFrames = 0;
        // Keep the stream on its device: a removed device ends the stream
        // instead of moving it silently.
        bool dontMove = true;
        std::string name = "record";
        PulseProperties properties;
    };
    // When a block's audio was captured, as the sound server tells.
    //
    // A block comes some time after it was captured, and how long varies
    // with the source: a filter source (a remapped or echo-cancelled one)
    // holds audio in queues of its own, a source with long fragments sends
    // its first audio only once a fragment is full, and a sink's monitor
    // hears what the sink plays before the sink plays it. The server knows
    // each stream's latency. Through the stream's first seconds it is asked,
    // after each read and between reads, where the stream's audio stands at
    // a moment of its own: how much it has written, and how long ago the
    // next frame was captured (the source's latency) or, for a monitor, how
    // long until the sink plays it. A source made from a sink's monitor
    // through filters (a remapped monitor) is no monitor to the server: it
    // tells that sink's latency for none of its streams, so the sink is
    // asked for it alongside. What it leaves out of that account
    // (audio it holds on the way to the stream and does not count yet) makes
    // a frame look captured later than it was: the earliest answer is the
    // one kept. A sink that has not measured itself yet tells too little
    // latency, or none, which makes its monitor's audio look captured
    // earlier than it was: where, through the stream's first moments, every
    // answer over a while places the start well after the one kept, the
    // account has changed and `began` moves later, as it does at the first
    // answer that tells a latency after ones that told none. The stream's
    // first audio waits in the library until the first answer is in.
    struct Timing {
        using Clock = std::chrono::system_clock;
        // When the stream's first frame was captured; nothing when the
        // server gave no timing.
        std::optional<Clock::time_point> began;
        // `began` is final: the stream has measured through its first seconds.
        bool settled = false;
        // The frames the stream handed over before this block.
        uint64_t position = 0;
    };
    // Interleaved samples; valid only during the call.
    using DataHandler = std::function<void(const float* samples, size_t frames)>;
    using TimedDataHandler = std::function<void(const float* samples, size_t frames, const Timing& timing)>;
    enum class Event { moved, suspended, resumed, failed };
    using EventHandler = std::function<void(Event)>;

    // Connects and waits until the stream records. Throws PulseError.
    static std::unique_ptr<PulseRecordStream> open(std::shared_ptr<PulseConnection> connection, Options options, DataHandler onData,
                                                   EventHandler onEvent = {});
    // The same, each block handed over with when it was captured.
    static std::unique_ptr<PulseRecordStream> open(std::shared_ptr<PulseConnection> connection, Options options, TimedDataHandler onData,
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
    // `timed`: the handler hears when its audio was captured.
    static std::unique_ptr<PulseRecordStream> open(std::shared_ptr<PulseConnection> connection, Options options, TimedDataHandler onData,
                                                   EventHandler onEvent, bool timed);
    friend struct PulseStreamCallbacks;
    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    Options options_;
    TimedDataHandler onData_;
    EventHandler onEvent_;
    // When its audio was captured, so far; the question to the server
    // under way, if any; whether the server can't answer.
    bool timed_ = false;
    Timing timing_;
    // The answers of the last `window_`: when, when the stream began as
    // they say, and whether the stream had written more since the one
    // before. Since when the server's account has held; how much the stream
    // had written at the last answer.
    struct Answer {
        Timing::Clock::time_point at, began;
        bool fresh = false;
    };
    std::deque<Answer> recent_;
    int64_t lastWritten_ = -1;
    // Whether the sink of a monitor has told its latency yet.
    bool sinkTold_ = false;
    // The least it is, until the server has said how long a fragment is (an
    // answer may come before `open` returns).
    Timing::Clock::duration window_ = std::chrono::milliseconds(300);
    Timing::Clock::time_point accountSince_{};
    pa_operation* asking_ = nullptr;
    // A source made from a sink's monitor through filters of its own (a
    // remapped monitor) is not a monitor itself: the server counts the
    // sink's latency for none of its streams, and its audio is played that
    // much after the stream has it. The sink it hears, once the source's
    // masters are followed (none for any other source); whether they have
    // been; the lookup under way and how many masters it has followed.
    uint32_t heardSink_ = UINT32_MAX;
    bool sourceFollowed_ = false;
    pa_operation* following_ = nullptr;
    int mastersFollowed_ = 0;
    std::string nextMaster_;
    // The question about that sink's latency under way, asked after each
    // question about the stream; the stream's answer that waits for it; the
    // sink's answer (its latency, and when it came); the request for
    // shorter fragments under way.
    pa_operation* askingSink_ = nullptr;
    struct Reading {
        // The server's moment.
        Timing::Clock::time_point at;
        uint64_t sourceUsec = 0, sinkUsec = 0;
        int64_t writeIndex = 0;
    };
    std::optional<Reading> waiting_;
    std::optional<std::pair<uint64_t, Timing::Clock::time_point>> sinkHeard_;
    pa_operation* shortening_ = nullptr;
    pa_time_event* nextAsk_ = nullptr;
    bool timingRefused_ = false;
    bool failedReported_ = false;
    bool handedOver_ = false;
    std::vector<float> gathered_;
    std::string failure_;
    bool closing_ = false;
    std::string deviceName_;
    uint32_t deviceIndex_ = UINT32_MAX;
};

}  // namespace platform
