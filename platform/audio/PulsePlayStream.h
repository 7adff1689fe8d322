#pragma once
// A playback stream to the server's default output, fed on the connection's
// event thread by a source the caller gives: 32-bit float frames at a chosen
// rate and channel count, the server converting them to its output. It opens
// paused; the server asks for a little audio ahead (the latency), and the
// source is asked for it as it plays. A stream on the program's own
// connection (PulseConnection::shared) goes with that connection: nothing of
// it is left for the process's exit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/PulseConnection.h"

struct pa_stream;
struct pa_operation;

namespace platform {

class PulsePlayStream {
public:
    struct Options {
        uint32_t rate = 48000;
        uint32_t channels = 2;
        // How much audio the server holds ahead of what sounds.
        std::chrono::milliseconds latency{150};
        std::string name = "play";
        PulseProperties properties;
    };
    // Fills `out` with up to `frames` interleaved frames and returns how
    // many: 0 when it has nothing yet (it calls `more` once it has),
    // `endOfSound` when the sound has ended. Called on the event thread,
    // never after the stream is closed; what it throws fails the stream. It
    // must not wait for anything slow (a disk): the connection's other
    // streams wait with it.
    using Source = std::function<size_t(float* out, size_t frames)>;
    static constexpr size_t endOfSound = static_cast<size_t>(-1);
    // Called on the event thread: `ended` once what the source gave has
    // sounded to its end; `failed` when the server ended the stream or the
    // source threw (failure() says why).
    enum class Event { ended, failed };
    using EventHandler = std::function<void(Event)>;

    // Connects paused and waits until the stream is ready. Throws PulseError.
    static std::unique_ptr<PulsePlayStream> open(std::shared_ptr<PulseConnection> connection, Options options,
                                                 Source source, EventHandler onEvent = {});
    ~PulsePlayStream();
    PulsePlayStream(const PulsePlayStream&) = delete;
    PulsePlayStream& operator=(const PulsePlayStream&) = delete;

    // Sounds, or holds what the server has (which sounds on the next play).
    // Nothing once the stream failed.
    void play();
    void pause();
    // Drops what the server holds and asks the source anew, also after the
    // sound ended (for a source that now gives other audio). `reset` runs
    // first, while the source can't be asked. False, with nothing done,
    // once the stream is closed or has failed.
    bool restart(const std::function<void()>& reset = {});
    // The source has audio again after it had none: it is asked now for as
    // much as the server has room for. Not from the event thread.
    void more();
    // The rate its frames are played at: the same frames sound faster at a
    // higher one.
    void setRate(uint32_t rate);
    // Ends the stream; no source or handler runs after it returns. Not from
    // the event thread.
    void close();

    bool isPlaying() const;
    // How many of the frames the source gave since the stream opened (or
    // last restarted) the server has played: what has been heard, not what
    // was handed over. It stands still while paused; the server's report
    // may set it back a little when the output took a moment to start.
    int64_t heardFrames() const;
    // The server ended the stream, or the source threw.
    bool hasFailed() const;
    const std::string& failure() const { return failure_; }

private:
    PulsePlayStream() = default;
    friend struct PulsePlayCallbacks;
    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    Options options_;
    Source source_;
    EventHandler onEvent_;
    // With the loop locked:
    bool corked_ = true;
    bool sourceEnded_ = false;  // the source said the sound has ended
    bool soundEnded_ = false;   // and all it gave has sounded
    bool failed_ = false;
    bool closing_ = false;
    int64_t given_ = 0;          // frames written since the open or restart
    mutable int64_t heard_ = 0;  // what was last told as heard
    pa_operation* draining_ = nullptr;
    std::string failure_;
};

}  // namespace platform
